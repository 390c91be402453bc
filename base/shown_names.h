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

// A name as one stream is to show it, for the length of the expression
// that prints it.
class shown_name {
public:
    shown_name(std::string_view name, bool escape) : text_(escape ? shown_form(name, room_) : name) {}
    shown_name(const shown_name&) = delete;
    shown_name& operator=(const shown_name&) = delete;
    operator std::string_view() const { return text_; }

private:
    std::string room_;
    std::string_view text_;
};

inline shown_name shown_out(std::string_view name) { return {name, escape_names.out}; }
inline shown_name shown_err(std::string_view name) { return {name, escape_names.err}; }

}  // namespace vemo
