/*
 * Converts between UTF-8 and the host's wide strings one code point at a time. utf8_of joins
 * surrogate pairs and passes each code point to append_utf8; wide_of lets decode_at say how many
 * bytes to step over, and append_wide splits again what needs a pair. The functions share no state
 * and report no errors: bytes that cannot be decoded come out as U+FFFD.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace vemo {

namespace {

constexpr bool wide_is_utf16 = sizeof(wchar_t) == 2;
constexpr char32_t replacement = 0xFFFD;

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Takes c up to 0x10FFFF; utf8_of replaces anything larger first. Surrogates are not refused, so
// 0xD800 becomes ED A0 80.
void append_utf8(std::string& out, char32_t c) {
    const auto byte = [&out](char32_t b) { out += static_cast<char>(b); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | c >> 6);
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | c >> 12);
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | c >> 18);
        byte(0x80 | (c >> 12 & 0x3F));
        byte(0x80 | (c >> 6 & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

void append_wide(std::wstring& out, char32_t c) {
    if (wide_is_utf16 && c >= 0x10000) {
        // For U+1F600 the rest is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten 0x200
        // give 0xDE00.
        out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

// The code point that starts at text[i], and its length in bytes; a byte
// that starts no sequence (or an overlong or out-of-range one) is U+FFFD
// of length 1. Encoded surrogates are accepted: they are WTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // Tested before the loop below, which may then read text[i + k] without a bounds check.
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return {replacement, 1};
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {replacement, 1};
        c = c << 6 | (next & 0x3F);
    }
    // Indexed by length. C0 AF decodes to 0x2F, which is below 0x80 and so refused: each code
    // point keeps a single spelling.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF) return {replacement, 1};
    return {c, length};
}

}  // namespace

std::string utf8_of(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto c = static_cast<char32_t>(wide[i]);
        if (wide_is_utf16) c &= 0xFFFF;
        if (wide_is_utf16 && is_high_surrogate(c) && i + 1 < wide.size() &&
            is_low_surrogate(static_cast<char32_t>(wide[i + 1]) & 0xFFFF)) {
            const char32_t low = static_cast<char32_t>(wide[++i]) & 0xFFFF;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, c > 0x10FFFF ? replacement : c);
    }
    return out;
}

std::wstring wide_of(std::string_view utf8) {
    std::wstring out;
    // Enough for the whole result, as no sequence yields more wide characters than it has bytes.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [c, length] = decode_at(utf8, i);
        append_wide(out, c);
        i += length;
    }
    return out;
}

std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8_of(argv[i]));
    return args;
}

}  // namespace vemo
