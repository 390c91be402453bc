#include "catalogue/scope.h"

#include <algorithm>

#include "platform/platform.h"

namespace vemo {

namespace {

// One character of UTF-8 text: its code point and its length in bytes. A
// byte that starts no valid sequence stands for itself, as a code point
// no valid sequence gives, so that it matches only itself.
struct character {
    char32_t code;
    std::size_t length;
};

character decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || length > 4 || at + length > text.size() || lead > 0xF4) return {0x110000u + lead, 1};
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return {0x110000u + lead, 1};
        code = code << 6 | (next & 0x3F);
    }
    return {code, length};
}

// The upper case of code where Windows' file systems fold it: ASCII, Latin
// (Latin-1 and Extended-A), Greek and Cyrillic letters.
char32_t folded(char32_t code) {
    if (code < 0x80) return code >= 'a' && code <= 'z' ? code - 0x20 : code;
    if (code >= 0xE0 && code <= 0xFE && code != 0xF7) return code - 0x20;
    if (code == 0xFF) return 0x178;
    if ((code >= 0x100 && code <= 0x137) || (code >= 0x14A && code <= 0x177)) return code & ~char32_t{1};
    if ((code >= 0x139 && code <= 0x148) || (code >= 0x179 && code <= 0x17E)) {
        return (code & 1) == 0 ? code - 1 : code;
    }
    if (code >= 0x3B1 && code <= 0x3CB && code != 0x3C2) return code - 0x20;
    if (code == 0x3C2) return 0x3A3;
    if (code >= 0x430 && code <= 0x44F) return code - 0x20;
    if (code >= 0x450 && code <= 0x45F) return code - 0x50;
    return code;
}

bool is_separator(char32_t code, glob_dialect dialect) {
    return code == '/' || (code == '\\' && dialect == glob_dialect::windows);
}

bool escapes(glob_dialect dialect) { return dialect == glob_dialect::posix; }

// A '[...]' class of a glob, the '[' at open: where it ends (just past its
// ']', or npos when it is never closed) and whether code is in it.
struct class_match {
    std::size_t end;
    bool separator;  // it names a separator
    bool matched;
};

class_match match_class(std::string_view glob, std::size_t open, char32_t code, glob_dialect dialect) {
    std::size_t at = open + 1;
    const bool negated = at < glob.size() && (glob[at] == '!' || glob[at] == '^');
    if (negated) ++at;
    const bool fold = dialect == glob_dialect::windows;
    const char32_t key = fold ? folded(code) : code;
    class_match result{std::string_view::npos, false, false};
    const auto next_member = [&](char32_t& member) {
        if (glob[at] == '\\' && escapes(dialect) && at + 1 < glob.size()) ++at;
        const character c = decode(glob, at);
        at += c.length;
        member = c.code;
    };
    for (bool first = true; at < glob.size() && (first || glob[at] != ']'); first = false) {
        char32_t low = 0;
        next_member(low);
        char32_t high = low;
        if (at + 1 < glob.size() && glob[at] == '-' && glob[at + 1] != ']') {
            ++at;
            next_member(high);
        }
        if (is_separator(low, dialect) || is_separator(high, dialect)) result.separator = true;
        if ((code >= low && code <= high) || (fold && key >= folded(low) && key <= folded(high))) {
            result.matched = true;
        }
    }
    if (at < glob.size()) result.end = at + 1;
    result.matched = result.matched != negated;
    return result;
}

// Whether one character of the glob, the one at g (no '*'), matches code;
// g is moved past it.
bool match_one(std::string_view glob, std::size_t& g, char32_t code, glob_dialect dialect) {
    if (glob[g] == '?') {
        ++g;
        return !is_separator(code, dialect);
    }
    if (glob[g] == '[') {
        const class_match c = match_class(glob, g, code, dialect);
        g = c.end;
        return c.matched && !is_separator(code, dialect);
    }
    if (glob[g] == '\\' && escapes(dialect)) ++g;
    const character c = decode(glob, g);
    g += c.length;
    if (c.code == code) return true;
    if (dialect == glob_dialect::posix) return false;
    return folded(c.code) == folded(code) || (is_separator(c.code, dialect) && is_separator(code, dialect));
}

bool holds_separator(std::string_view glob, glob_dialect dialect) {
    for (std::size_t g = 0; g < glob.size(); ++g) {
        if (glob[g] == '\\' && escapes(dialect)) {
            ++g;
        } else if (glob[g] == '[') {
            g = match_class(glob, g, 0, dialect).end - 1;
        } else if (is_separator(static_cast<unsigned char>(glob[g]), dialect)) {
            return true;
        }
    }
    return false;
}

}  // namespace

glob_dialect platform_dialect() { return sys().separator() == '\\' ? glob_dialect::windows : glob_dialect::posix; }

std::string glob_fault(std::string_view glob, glob_dialect dialect) {
    if (glob.empty()) return "the pattern is empty";
    if (is_separator(static_cast<unsigned char>(glob.front()), dialect)) {
        return "the pattern starts with a separator (paths are matched below their root)";
    }
    for (std::size_t g = 0; g < glob.size(); ++g) {
        if (glob[g] == '\\' && escapes(dialect)) {
            if (++g == glob.size()) return "the pattern ends with a lone backslash";
        } else if (glob[g] == '[') {
            const class_match c = match_class(glob, g, 0, dialect);
            if (c.end == std::string_view::npos) return "a '[' is not closed";
            if (c.separator) return "a [...] class cannot hold a separator";
            g = c.end - 1;
        } else if (g + 1 == glob.size() && is_separator(static_cast<unsigned char>(glob[g]), dialect)) {
            return "the pattern ends with a separator";
        }
    }
    return "";
}

std::string glob_fault(std::string_view glob) { return glob_fault(glob, platform_dialect()); }

bool glob_matches(std::string_view glob, std::string_view text, glob_dialect dialect) {
    // The last '*' met and where its match in text ends: a mismatch after
    // it gives it one more character, unless that is a separator, which no
    // earlier '*' may take either.
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    std::size_t g = 0;
    std::size_t t = 0;
    while (t < text.size()) {
        const character c = decode(text, t);
        if (g < glob.size() && glob[g] == '*') {
            star = ++g;
            star_text = t;
            continue;
        }
        std::size_t after = g;
        if (g < glob.size() && match_one(glob, after, c.code, dialect)) {
            g = after;
            t += c.length;
            continue;
        }
        if (star == std::string_view::npos) return false;
        const character taken = decode(text, star_text);
        if (is_separator(taken.code, dialect)) return false;
        star_text += taken.length;
        g = star;
        t = star_text;
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

namespace {

// A byte of a literal as the fast comparison sees it: on Windows an ASCII
// letter in upper case and either slash as '/'. Other characters there
// need the matcher, which folds them.
char compared_byte(char byte, glob_dialect dialect) {
    if (dialect == glob_dialect::posix) return byte;
    if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
    return byte == '\\' ? '/' : byte;
}

bool has_compared_bytes(std::string_view text, std::size_t at, std::string_view bytes, glob_dialect dialect) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (compared_byte(text[at + k], dialect) != bytes[k]) return false;
    }
    return true;
}

}  // namespace

compiled_glob::compiled_glob(std::string glob, glob_dialect dialect) : glob_(std::move(glob)), dialect_(dialect) {
    // The glob's literal bytes since its last wildcard (a '*', '?', class,
    // or on Windows a character beyond ASCII) run into tail_; the first
    // such run is also head_.
    for (std::size_t g = 0; g < glob_.size(); ++g) {
        char byte = glob_[g];
        bool wildcard = byte == '*' || byte == '?' || byte == '[';
        if (byte == '[') g = match_class(glob_, g, 0, dialect).end - 1;
        if (byte == '\\' && escapes(dialect)) byte = glob_[++g];
        if (dialect == glob_dialect::windows && static_cast<unsigned char>(byte) >= 0x80) wildcard = true;
        if (wildcard) {
            if (literal_) head_ = tail_;
            literal_ = false;
            tail_.clear();
        } else {
            tail_ += compared_byte(byte, dialect);
        }
    }
    if (literal_) head_.swap(tail_);
}

bool compiled_glob::matches(std::string_view text) const {
    if (literal_) return text.size() == head_.size() && has_compared_bytes(text, 0, head_, dialect_);
    if (text.size() < head_.size() + tail_.size() || !has_compared_bytes(text, 0, head_, dialect_) ||
        !has_compared_bytes(text, text.size() - tail_.size(), tail_, dialect_)) {
        return false;
    }
    return glob_matches(glob_, text, dialect_);
}

scope_rules::scope_rules(const run_scope& scope, glob_dialect dialect)
    : min_size_(scope.min_size),
      max_size_(scope.max_size),
      one_file_system_(scope.one_file_system) {
    for (const std::string& glob : scope.excludes) {
        (holds_separator(glob, dialect) ? path_globs_ : name_globs_).emplace_back(glob, dialect);
    }
}

bool scope_rules::lists_everything() const {
    return name_globs_.empty() && path_globs_.empty() && min_size_ <= 0 &&
           max_size_ == run_scope{}.max_size && !one_file_system_;
}

namespace {

bool any_matches(const std::vector<compiled_glob>& globs, std::string_view text) {
    return std::any_of(globs.begin(), globs.end(), [text](const compiled_glob& glob) { return glob.matches(text); });
}

}  // namespace

bool scope_rules::excludes_name(std::string_view name) const { return any_matches(name_globs_, name); }

bool scope_rules::excludes_path(std::string_view path) const { return any_matches(path_globs_, path); }

}  // namespace vemo
