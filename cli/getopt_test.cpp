/*
 * Drives getopt over whole command lines on a simulated machine and compares its returns, the
 * optarg left with an option, the final optind and the text on both output streams. The scanner's
 * state is global, so the fixture resets it before each test and the table's loop again before
 * each row. The tests after the table cover what its rows cannot express: repeated calls at the
 * end, pointers into argv, opterr and raw line ends.
 */
#include "cli/getopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_sim.h"
#include "tests/command_line.h"

namespace vemo {
namespace {

using test::command_line;

// Lower case only, so -I is illegal here; m and s take an argument, while i, l and ? are flags.
constexpr const char* OPTIONS = "ilm:s:?";

// One return of getopt, with the optarg it leaves (null for none).
struct step {
    int ret;
    const char* arg;
};

struct scan_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<step> steps;  // the returns up to and including -1
    // Counts argv[0]: for "vemo -il dir" it is 2, the place of "dir". With no path left it equals
    // argc.
    int final_optind;
    // Compared with err_text(), so its line ends are plain '\n'.
    std::string err;
};

// Gives a null pointer a printable form, so both sides of the comparison are real strings. A row
// must not use "(null)" as an argument, since that would compare equal to null.
const char* text_of(const char* p) { return p == nullptr ? "(null)" : p; }

class getopt_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed first, because getopt's diagnostics go out through sys().
        set_platform(sim);
        reset_getopt();
    }
    dos_sim sim;
};

TEST_F(getopt_test, scans_command_lines) {
    const std::vector<scan_case> cases = {
        {"flags share a dash", {"vemo", "-il", "dir"}, {{'i', nullptr}, {'l', nullptr}, {-1, nullptr}}, 2, ""},
        {"argument in the same word", {"vemo", "-mcd", "dir"}, {{'m', "cd"}, {-1, nullptr}}, 2, ""},
        {"argument in the next word", {"vemo", "-m", "cd", "dir"}, {{'m', "cd"}, {-1, nullptr}}, 3, ""},
        {"argument after flags", {"vemo", "-ims", "d"}, {{'i', nullptr}, {'m', "s"}, {-1, nullptr}}, 2, ""},
        {"next word taken whole even if an option", {"vemo", "-m", "-i"}, {{'m', "-i"}, {-1, nullptr}}, 3, ""},
        {"missing argument at the end",
         {"./vemo-dev", "-m"},
         {{0, nullptr}, {-1, nullptr}},
         2,
         "./vemo-dev: option requires an argument -- m\n"},
        {"illegal option names argv[0]",
         {"C:\\BIN\\VEMO.EXE", "-x", "dir"},
         {{0, nullptr}, {-1, nullptr}},
         2,
         "C:\\BIN\\VEMO.EXE: illegal option -- x\n"},
        {"illegal option inside a word",
         {"vemo", "-ixl"},
         {{'i', nullptr}, {0, nullptr}, {'l', nullptr}, {-1, nullptr}},
         2,
         "vemo: illegal option -- x\n"},
        {"colon is never an option", {"vemo", "-i:"}, {{'i', nullptr}, {0, nullptr}, {-1, nullptr}}, 2,
         "vemo: illegal option -- :\n"},
        {"double dash ends the options and is skipped", {"vemo", "--", "-i"}, {{-1, nullptr}}, 2, ""},
        {"double dash after options", {"vemo", "-i", "--", "-l"}, {{'i', nullptr}, {-1, nullptr}}, 3, ""},
        {"lone dash is the first path", {"vemo", "-", "-i"}, {{-1, nullptr}}, 1, ""},
        {"options after a path are paths", {"vemo", "dir", "-i"}, {{-1, nullptr}}, 1, ""},
        {"empty word is a path", {"vemo", "", "-i"}, {{-1, nullptr}}, 1, ""},
        {"no arguments", {"vemo"}, {{-1, nullptr}}, 1, ""},
        {"question mark is an option", {"vemo", "-?"}, {{'?', nullptr}, {-1, nullptr}}, 2, ""},
        {"upper case is a different letter", {"vemo", "-I"}, {{0, nullptr}, {-1, nullptr}}, 2,
         "vemo: illegal option -- I\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before left optind past its options; without this the scan would begin in the
        // middle of the new line.
        reset_getopt();
        sim.clear_output();
        // Has to outlive the steps below, as optarg points into its argv.
        command_line line(c.args);
        for (const auto& expected : c.steps) {
            int ret = getopt(line.argc(), line.argv(), OPTIONS);
            // One wrong return puts all later steps out of line, so the test stops here instead of
            // going on.
            ASSERT_EQ(ret, expected.ret);
            // getopt sets optarg only along with an option character; at 0 and -1 it keeps its
            // earlier value, so nothing is compared there.
            if (ret > 0) {
                EXPECT_STREQ(text_of(optarg), text_of(expected.arg));
            }
        }
        EXPECT_EQ(optind, c.final_optind);
        EXPECT_EQ(sim.err_text(), c.err);
        EXPECT_EQ(sim.out(), "");
    }
}

TEST_F(getopt_test, end_of_options_is_sticky) {
    command_line line({"vemo", "-i", "dir"});
    EXPECT_EQ(getopt(line.argc(), line.argv(), OPTIONS), 'i');
    EXPECT_EQ(getopt(line.argc(), line.argv(), OPTIONS), -1);
    // optpos is back at 1 after "-i", so this call looks at "dir" again and leaves optind where it
    // was.
    EXPECT_EQ(getopt(line.argc(), line.argv(), OPTIONS), -1);
    EXPECT_EQ(optind, 2);
}

TEST_F(getopt_test, optarg_points_into_argv) {
    command_line line({"vemo", "-sd", "-m", "n"});
    ASSERT_EQ(getopt(line.argc(), line.argv(), OPTIONS), 's');
    // The word is "-sd", so its argument starts two characters in.
    EXPECT_EQ(optarg, line.argv()[1] + 2);
    ASSERT_EQ(getopt(line.argc(), line.argv(), OPTIONS), 'm');
    EXPECT_EQ(optarg, line.argv()[3]);
}

TEST_F(getopt_test, diagnostics_silenced_by_opterr) {
    command_line line({"vemo", "-x", "-m"});
    opterr = 0;
    // One call for each diagnostic: x is illegal, and -m is the last word and lacks its argument.
    EXPECT_EQ(getopt(line.argc(), line.argv(), OPTIONS), 0);
    EXPECT_EQ(getopt(line.argc(), line.argv(), OPTIONS), 0);
    EXPECT_EQ(sim.err(), "");
}

TEST_F(getopt_test, diagnostic_line_end_is_translated) {
    command_line line({"vemo", "-x"});
    getopt(line.argc(), line.argv(), OPTIONS);
    // err() keeps the "\r\n" that err_text() gives back as '\n'.
    EXPECT_EQ(sim.err(), "vemo: illegal option -- x\r\n");
}

TEST_F(getopt_test, reset_starts_a_fresh_scan) {
    command_line first({"vemo", "-il", "dir"});
    // Leaves the scan inside "-il", with optind 1 and optpos 2. Carried over to the second line,
    // that position would be the terminator of "-m".
    ASSERT_EQ(getopt(first.argc(), first.argv(), OPTIONS), 'i');
    reset_getopt();
    command_line second({"vemo", "-m", "n", "dir"});
    ASSERT_EQ(getopt(second.argc(), second.argv(), OPTIONS), 'm');
    EXPECT_STREQ(optarg, "n");
    EXPECT_EQ(getopt(second.argc(), second.argv(), OPTIONS), -1);
    EXPECT_EQ(optind, 3);
}

}  // namespace
}  // namespace vemo
