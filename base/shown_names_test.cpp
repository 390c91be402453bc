#include "base/shown_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos_sim.h"

namespace vemo {
namespace {

using namespace std::string_literals;

TEST(shown_names, each_character_a_terminal_would_act_on_is_shown_escaped) {
    const std::string long_plain(4000, 'n');
    struct shown_case {
        std::string name;
        std::string shown;
    } cases[] = {
        // C0 controls: the C escapes by letter, the rest in octal; DEL.
        {"a\ab\bc\td\ne\vf\fg\rh", "a\\ab\\bc\\td\\ne\\vf\\fg\\rh"},
        {"\x1b[2J\x1b]0;title\x07", "\\033[2J\\033]0;title\\a"},
        {"\x01\x06\x0e\x1f\x7f", "\\001\\006\\016\\037\\177"},
        {"\0"s, "\\000"},
        {"x\n\t", "x\\n\\t"},
        // C1 controls, encoded, at both ends of their range.
        {"a\xc2\x80" "b\xc2\x9b" "c\xc2\x9f", "a\\302\\200b\\302\\233c\\302\\237"},
        // Bytes that are not part of valid UTF-8: a lone C1 byte, a
        // truncated sequence (at the end and before ASCII), overlong forms,
        // a surrogate, beyond U+10FFFF, bytes that start nothing.
        {"\x9b" "1m", "\\2331m"},
        {"\xe6\x97", "\\346\\227"},
        {"\xf0\x9f\x98" "a", "\\360\\237\\230a"},
        {"\xc0\x8a\xc1\xbf", "\\300\\212\\301\\277"},
        {"\xe0\x80\x8a", "\\340\\200\\212"},
        {"\xed\xa0\x80", "\\355\\240\\200"},
        {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"\xf8\xfe\xff", "\\370\\376\\377"},
        // Bidirectional embeddings, overrides and isolates, at their edges.
        {"a\xe2\x80\xaa" "b\xe2\x80\xae" "c", "a\\342\\200\\252b\\342\\200\\256c"},
        {"\xe2\x81\xa6" "d\xe2\x81\xa9", "\\342\\201\\246d\\342\\201\\251"},
        // A control deep in a long name.
        {long_plain + "\x1b" + long_plain, long_plain + "\\033" + long_plain},
    };
    for (const shown_case& c : cases) {
        std::string room;
        EXPECT_EQ(shown_form(c.name, room), c.shown) << testing::PrintToString(c.name);
    }
}

TEST(shown_names, a_name_with_nothing_to_escape_is_shown_as_itself) {
    const std::string names[] = {
        "",
        "plain.txt",
        "C:\\DOCS\\A.TXT",                            // backslashes stay
        " ~!#$%&'()*+,-.;=@[]^_`{|}",                  // all of printable ASCII kept
        "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",  // UTF-8 printable
        "\xc2\xa0\xc2\xbf\xdf\xbf",                    // just above the C1 range
        "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",  // beside the bidi controls
        "\xee\x80\x80\xef\xbf\xbd\xf4\x8f\xbf\xbf",    // private use, U+FFFD, U+10FFFF
        std::string(4000, 'n'),
    };
    for (const std::string& name : names) {
        std::string room;
        const std::string_view shown = shown_form(name, room);
        EXPECT_EQ(shown.data(), name.data()) << testing::PrintToString(name);
        EXPECT_EQ(shown.size(), name.size());
    }
}

TEST(shown_names, each_stream_is_escaped_only_when_it_is_a_terminal) {
    const std::string name = "a\x1b[Kb";
    for (const bool out : {false, true}) {
        for (const bool err : {false, true}) {
            dos_sim sim;
            set_platform(sim);
            sim.set_out_terminal(out);
            sim.set_err_terminal(err);
            decide_name_escapes();
            EXPECT_EQ(std::string_view(shown_out(name)), out ? "a\\033[Kb" : name);
            EXPECT_EQ(std::string_view(shown_err(name)), err ? "a\\033[Kb" : name);
        }
    }
}

// A line shows up to SHOWN_AT_ONCE names at once: each stays as shown
// while the others are.
TEST(shown_names, the_names_of_one_line_are_shown_side_by_side) {
    std::string names[SHOWN_AT_ONCE];
    std::string_view shown[SHOWN_AT_ONCE];
    for (unsigned k = 0; k < SHOWN_AT_ONCE; ++k) {
        names[k] = std::string(40, static_cast<char>('a' + k)) + "\n";
        shown[k] = kept_shown_form(names[k]);
    }
    for (unsigned k = 0; k < SHOWN_AT_ONCE; ++k) {
        EXPECT_EQ(shown[k], std::string(40, static_cast<char>('a' + k)) + "\\n");
    }
}

}  // namespace
}  // namespace vemo
