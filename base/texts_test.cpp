/*
 * Checks the printed texts by capturing what each print function writes to a simulated platform
 * and comparing it as a whole or line by line. The usage summary is pinned word for word, while
 * the longer texts are checked for layout, headings and option entries. Other tests compare the
 * outputs with one another, so that title, version and shared sections stay the same wherever they
 * are printed.
 */
#include "base/texts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_sim.h"

namespace vemo {
namespace {

// Splits at newlines and drops them. Blank lines stay as empty strings, but a final newline adds
// no extra element: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With position 0, rfind can match only at the very start, so it does not search the rest of the
// string.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class texts_test : public ::testing::Test {
protected:
    void SetUp() override { set_platform(sim); }

    // Clears the simulator first, so a test may call this several times and each result holds one
    // function's text alone. It also expects nothing on standard error.
    std::string output_of(void (*print)()) {
        sim.clear_output();
        print();
        EXPECT_EQ(sim.err(), "");
        return sim.out_text();
    }

    dos_sim sim;
};

TEST_F(texts_test, usage_is_banner_blank_line_and_summary) {
    const std::vector<std::string> summary = {
        "usage: vemo [-ma] [-m[cdns]] [-oa|d] [-sd|n|s] [-ilv?] path [...]",
        "       where 'path' is the starting directory for finding",
        "       duplicate files.",
        "matching criteria: (default = -mdns)",
        "       -ma - consider name, size, date/time and contents",
        "       -m[cdns] - set the combination of matching criteria",
        "           c - file contents must match, implies 's' (sizes must match)",
        "           d - date/time of files must match",
        "           n - names must match",
        "           s - size of files must match",
        "sorting criteria: (default = -oa -sn)",
        "       -oa|d - sort in ascending/descending order",
        "       -sd|n|s - set the sorting criteria",
        "           d - sort output by date/time",
        "           n - sort output by name",
        "           s - sort output by size",
        "options:",
        "       -i - interactive delete",
        "       -l - long listing of duplicate files",
        "       -v - verbose, print statistics",
        "       -vv - very verbose, also print activity report",
        "       -? - print full documentation and exit",
    };
    const std::string text = output_of(print_usage);
    // Stops the test here on empty output, because back() below needs at least one character.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // A percent sign left over would mean a placeholder was not filled.
    EXPECT_EQ(text.find('%'), std::string::npos);
    const auto lines = lines_of(text);
    // Six lines come before the summary: title, version, three notice lines and a blank one. With
    // 22 summary lines that makes 28. The assertion must hold before the fixed indexes below are
    // used.
    ASSERT_EQ(lines.size(), 6 + summary.size());
    EXPECT_TRUE(starts_with(lines[0], "vemo - ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("vemo - ").size());
    EXPECT_TRUE(starts_with(lines[1], "Version 1.01")) << lines[1];
    for (int i = 2; i < 5; ++i) {
        // Demands exactly four spaces of indent: the fifth character must not be another space.
        EXPECT_TRUE(starts_with(lines[i], "    ") && lines[i][4] != ' ') << lines[i];
    }
    EXPECT_NE(lines[2].find("warranty"), std::string::npos);
    EXPECT_NE(lines[3].find("-?"), std::string::npos);
    EXPECT_NE(lines[4].find("redistribute"), std::string::npos);
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), summary);
}

TEST_F(texts_test, documentation_opens_with_the_usage_title_and_version) {
    const auto usage = lines_of(output_of(print_usage));
    const auto documentation = lines_of(output_of(print_documentation));
    ASSERT_GE(usage.size(), 2u);
    ASSERT_GE(documentation.size(), 2u);
    EXPECT_EQ(documentation[0], usage[0]);
    EXPECT_EQ(documentation[1], usage[1]);
}

TEST_F(texts_test, version_is_the_usage_title_and_version_lines_alone) {
    const auto usage = lines_of(output_of(print_usage));
    const std::string version = output_of(print_version);
    ASSERT_GE(usage.size(), 2u);
    // lines_of removed the newlines, so they are put back here. The exact comparison also rules
    // out any text after the version line.
    EXPECT_EQ(version, usage[0] + "\n" + usage[1] + "\n");
}

TEST_F(texts_test, documentation_has_every_section_with_blank_line_after_heading) {
    const std::string text = output_of(print_documentation);
    for (const char* heading : {"General Idea:", "Usage:", "Matching criteria:", "Sorting criteria:", "Options:"}) {
        // The two newlines on each side require a blank line both above and below the heading.
        EXPECT_NE(text.find("\n\n" + std::string(heading) + "\n\n"), std::string::npos) << heading;
    }
    EXPECT_NE(text.find("    vemo [-ma] [-m[cdns]] [-oa|d] [-sd|n|s] [-ilv?] path [...]\n"), std::string::npos);
    EXPECT_EQ(text.find('%'), std::string::npos);
}

TEST_F(texts_test, documentation_lines_are_headings_or_indented_and_fit_the_screen) {
    for (void (*print)() : {print_documentation, print_help}) {
        const auto lines = lines_of(output_of(print));
        // Starts at 2 because the title and version lines are neither indented nor headings.
        for (std::size_t i = 2; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_LT(line.size(), 80u) << line;
            if (line.empty() || starts_with(line, "    ")) continue;
            EXPECT_EQ(line.back(), ':') << line;
            // An unindented line must be a heading, so a blank line has to follow it. The bound is
            // tested first to keep the index valid on the last line.
            EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].empty()) << line;
        }
    }
}

// --help is the documentation of -? with the long options before its
// closing sections, so -? stays as it was.
TEST_F(texts_test, help_adds_the_long_options_to_the_documentation) {
    const std::string documentation = output_of(print_documentation);
    const std::string help = output_of(print_help);
    // The match starts at the blank line that opens the long options, and the next search starts
    // at the one opening the closing sections. Cutting from one to the other therefore removes the
    // inserted piece exactly.
    const std::size_t from = help.find("\nLong options:\n\n");
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = help.find("\nComparison with the companion tool:\n", from);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(help.substr(0, from) + help.substr(to), documentation);
    for (const char* entry : {"--format=json|fdupes|null", "--exclude=GLOB", "--min-size=SIZE, --max-size=SIZE",
                              "--one-file-system"}) {
        EXPECT_NE(help.find("\n        " + std::string(entry) + "\n"), std::string::npos) << entry;
    }
}

TEST_F(texts_test, documentation_indents_option_entries_by_eight) {
    const std::string text = output_of(print_documentation);
    for (const char* entry : {"-ma ", "-mc ", "-md ", "-mn ", "-ms ", "-oa|d ", "-sd|n|s ", "-i ", "-l ",
                              "-v ", "-vv ", "-? "}) {
        // The space ending each entry stops "-v " from being satisfied by the "-vv" line.
        EXPECT_NE(text.find("\n        " + std::string(entry)), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace vemo
