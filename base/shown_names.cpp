#include "base/shown_names.h"

#include <cstddef>

#include "platform/platform.h"

namespace vemo {

name_escapes escape_names;

namespace {

// One character of a name: its bytes, and whether it is escaped.
struct name_char {
    std::size_t length;
    bool escaped;
};

// The length of the valid UTF-8 sequence at text[i], or 0 where none starts
// (a stray byte, an overlong form, a surrogate, beyond U+10FFFF); its code
// point in *c.
std::size_t utf8_length_at(std::string_view text, std::size_t i, char32_t* c) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() - i < length) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    *c = code;
    return length;
}

// Printable, but able to reorder the text around it.
bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

name_char char_at(std::string_view name, std::size_t i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) return {1, byte < 0x20 || byte == 0x7F};
    char32_t c = 0;
    const std::size_t length = utf8_length_at(name, i, &c);
    if (length == 0) return {1, true};
    return {length, c <= 0x9F || is_bidi_control(c)};
}

// The letter of a control's C escape, or 0 for none.
char escape_letter(unsigned char byte) {
    constexpr char letters[] = "abtnvfr";
    return byte >= 0x07 && byte <= 0x0D ? letters[byte - 0x07] : 0;
}

void append_escaped(std::string& out, std::string_view bytes) {
    if (bytes.size() == 1) {
        if (const char letter = escape_letter(static_cast<unsigned char>(bytes[0]))) {
            out += '\\';
            out += letter;
            return;
        }
    }
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        out += '\\';
        out += static_cast<char>('0' + (byte >> 6));
        out += static_cast<char>('0' + (byte >> 3 & 7));
        out += static_cast<char>('0' + (byte & 7));
    }
}

// Where the first character to escape starts, or the name's size.
std::size_t first_escaped(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        const name_char c = char_at(name, i);
        if (c.escaped) return i;
        i += c.length;
    }
    return name.size();
}

}  // namespace

void decide_name_escapes() {
    escape_names.out = sys().out_is_terminal();
    escape_names.err = sys().err_is_terminal();
}

std::string_view shown_form(std::string_view name, std::string& room) {
    std::size_t i = first_escaped(name);
    if (i == name.size()) return name;
    room.assign(name.substr(0, i));
    while (i < name.size()) {
        const name_char c = char_at(name, i);
        if (c.escaped) {
            append_escaped(room, name.substr(i, c.length));
        } else {
            room.append(name.substr(i, c.length));
        }
        i += c.length;
    }
    return room;
}

std::string_view kept_shown_form(std::string_view name) {
    thread_local std::string rooms[SHOWN_AT_ONCE];
    thread_local unsigned next = 0;
    return shown_form(name, rooms[next++ % SHOWN_AT_ONCE]);
}

}  // namespace vemo
