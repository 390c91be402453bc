// Names as a terminal is to show them. A name may hold any byte but the
// separator and NUL: a line feed, a carriage return or an escape sequence in
// it would move the cursor, rewrite what the listing or a menu showed, or
// set the terminal's state. On a terminal every such character is shown as
// a visible escape instead; pipes and files get every name byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Whether the names printed on standard output and on standard error are
// escaped: decided once a run, before anything is printed, so that a name
// written to a pipe costs one test of a flag.
struct name_escapes {
    bool out = false;
    bool err = false;
};
extern name_escapes escape_names;

// Escapes names on whichever of standard output and standard error the
// platform tells is a terminal.
void decide_name_escapes();

// name itself when it holds nothing to escape; otherwise its shown form,
// built in room. Escaped are the C0 controls and DEL (\a \b \t \n \v \f \r
// by letter, every other one as a backslash and three octal digits), and as
// three octal digits a byte each: the C1 controls U+0080-U+009F, the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069), which reorder what a line shows, and every byte that is
// not part of valid UTF-8, which some terminals take for a C1 control. A
// backslash stays as it is: it is a separator.
std::string_view shown_form(std::string_view name, std::string& room);

// How many shown forms a thread keeps at once: more than any line holds.
inline constexpr unsigned SHOWN_AT_ONCE = 4;
// shown_form, built in one of the calling thread's own rooms, which it
// keeps until it has shown SHOWN_AT_ONCE names more: long enough for the
// expression that prints the line.
std::string_view kept_shown_form(std::string_view name);

// A name as standard output or standard error is to show it, valid as long
// as name and that expression: name itself, unless that stream is a
// terminal.
inline std::string_view shown_out(std::string_view name) {
    return escape_names.out ? kept_shown_form(name) : name;
}
inline std::string_view shown_err(std::string_view name) {
    return escape_names.err ? kept_shown_form(name) : name;
}

}  // namespace vemo
