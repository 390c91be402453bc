#include "report/json_format.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <utility>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/listing.h"
#include "report/path_lists.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

bool in(unsigned char c, unsigned low, unsigned high) { return c >= low && c <= high; }

// The length of the UTF-8 sequence at s[i], 0 when none is valid there.
// With surrogates, the three bytes of a surrogate are a sequence too.
std::size_t sequence_at(std::string_view s, std::size_t i, bool surrogates) {
    const auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    const unsigned char second = static_cast<unsigned char>(byte(1));
    std::size_t length = 0;
    bool second_ok = false;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
        second_ok = in(second, 0x80, 0xBF);
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        second_ok = lead == 0xE0   ? in(second, 0xA0, 0xBF)
                    : lead == 0xED ? in(second, 0x80, surrogates ? 0xBF : 0x9F)
                                   : in(second, 0x80, 0xBF);
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        second_ok = lead == 0xF0   ? in(second, 0x90, 0xBF)
                    : lead == 0xF4 ? in(second, 0x80, 0x8F)
                                   : in(second, 0x80, 0xBF);
    }
    if (!second_ok) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!in(static_cast<unsigned char>(byte(k)), 0x80, 0xBF)) return 0;
    }
    return length;
}

void append_escape(std::string& out, unsigned unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void append_ascii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        append_escape(out, static_cast<unsigned char>(c));
    } else {
        out += c;
    }
}

// The code point of the valid sequence of length bytes at s[i].
unsigned code_point_at(std::string_view s, std::size_t i, std::size_t length) {
    static constexpr unsigned LEAD_BITS[] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned point = static_cast<unsigned char>(s[i]) & LEAD_BITS[length];
    for (std::size_t k = 1; k < length; ++k) point = point << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return point;
}

template <typename Number>
void append_number(std::string& out, Number n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void append_field(std::string& out, std::string_view key, std::uint64_t n) {
    out += ",\"";
    out += key;
    out += "\":";
    append_number(out, n);
}

void append_criteria(std::string& out, std::uint8_t flags) {
    static constexpr std::pair<std::uint8_t, std::string_view> NAMES[] = {
        {MATCH_CONTENTS, "contents"}, {MATCH_NAME, "name"}, {MATCH_SIZE, "size"}, {MATCH_DATE, "date"}};
    out += "\"criteria\":[";
    bool first = true;
    for (const auto& [bit, name] : NAMES) {
        if ((flags & bit) == 0) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += '"';
    }
    out += ']';
}

// 1 without asking for an entry listed with one name: only a file with
// more costs a status call.
std::uint32_t links_of(const file_entry& entry) {
    return entry.linked ? sys().link_count(entry.dir->handle, entry.name) : 1;
}

// The fields after a file's path, bounded in length, written through a
// pointer into a buffer of their own and appended at once: a format call
// or a string append per field would cost more than the path.
class fields_text {
public:
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    template <typename Number>
    void put_number(Number n) {
        at_ = std::to_chars(at_, chars_ + sizeof chars_, n).ptr;
    }
    std::string_view text() const { return {chars_, static_cast<std::size_t>(at_ - chars_)}; }

private:
    // Five numbers of at most 20 digits, the date and the field names.
    char chars_[256];
    char* at_ = chars_;
};

void append_file(std::string& out, const file_entry& entry, bool utf16_names, std::string& path) {
    path.clear();
    append_entry_path(path, entry);
    out += "{\"path\":";
    append_json_string(out, path, utf16_names);
    fields_text fields;
    fields.put(",\"size\":");
    fields.put_number(entry.size);
    fields.put(",\"mtime_ns\":");
    fields.put_number(entry.stamp.modified_ns);
    fields.put(",\"dos_time\":\"");
    fields.put(date_time_text(entry).text());
    fields.put("\",\"device\":");
    fields.put_number(device_of(entry));
    fields.put(",\"inode\":");
    fields.put_number(entry.inode);
    fields.put(",\"links\":");
    const std::uint32_t links = links_of(entry);
    if (links == 0) {
        fields.put("null");
    } else {
        fields.put_number(links);
    }
    fields.put("}");
    out += fields.text();
}

// The bytes a JSON string holds as they are, alone: printable ASCII but the
// quote and the backslash. A table, as every byte of every path is asked.
struct plain_bytes {
    bool is[256] = {};
    constexpr plain_bytes() {
        for (unsigned c = 0x20; c < 0x7F; ++c) is[c] = c != '"' && c != '\\';
    }
};
constexpr plain_bytes PLAIN;

bool plain_byte(unsigned char c) { return PLAIN.is[c]; }

}  // namespace

void append_json_string(std::string& out, std::string_view name, bool utf16_names) {
    out += '"';
    for (std::size_t i = 0; i < name.size();) {
        // Most names are plain ASCII throughout: taken a run at a time.
        std::size_t run = i;
        while (run < name.size() && plain_byte(static_cast<unsigned char>(name[run]))) ++run;
        if (run != i) {
            out.append(name, i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            append_ascii(out, name[i]);
            ++i;
            continue;
        }
        const std::size_t length = sequence_at(name, i, utf16_names);
        if (length == 0) {
            append_escape(out, 0xDC00 + c);
            ++i;
            continue;
        }
        const unsigned point = code_point_at(name, i, length);
        if (point <= 0x9F || (point >= 0xD800 && point <= 0xDFFF)) {
            append_escape(out, point);
        } else {
            out.append(name, i, length);
        }
        i += length;
    }
    out += '"';
}

void write_json_group(const duplicate_group& group) {
    static std::string text;
    static std::string path;
    const bool utf16_names = sys().utf16_names();
    text.clear();
    text += '{';
    append_criteria(text, group.criteria);
    text += ",\"size\":";
    append_number(text, group.size);
    text += ",\"files\":[";
    for (std::size_t k = 0; k < group.members.size(); ++k) {
        if (k != 0) text += ',';
        append_file(text, file_list[group.members[k]], utf16_names, path);
    }
    text += "]}\n";
    write_format(text);
}

void write_json_statistics() {
    std::string text = "{\"statistics\":{\"total_files\":";
    append_number(text, totals.total_files);
    append_field(text, "total_bytes", totals.total_bytes);
    append_field(text, "duplicate_groups", totals.dup_names);
    append_field(text, "duplicate_files", totals.dup_files);
    append_field(text, "duplicate_bytes", totals.dup_bytes);
    text += "}}\n";
    write_format(text);
}

}  // namespace vemo
