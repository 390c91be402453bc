/*
 * Runs parse_options on whole command lines and checks what it leaves behind. The fixture's
 * parse() puts the program-wide options record and the option scanner back to their starting
 * state, runs one line on a simulated machine and gathers the exit status or path index, both
 * output streams and the arguments afterwards. The settings themselves are not in that result:
 * tests read them from the global options record, which holds the latest line's settings until the
 * next parse(). Most tests are tables of lines, accepted ones compared by settings and refused
 * ones by status and exact output.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/run_options.h"
#include "base/texts.h"
#include "cli/getopt.h"
#include "platform/dos_sim.h"
#include "tests/command_line.h"

namespace vemo {
namespace {

using test::command_line;

// What one command line led to. When the run was ended, exit_status is set and first_path keeps
// its 0, which cannot pass for a path since index 0 is the program's name.
struct outcome {
    std::optional<int> exit_status;  // set when the run was ended
    int first_path = 0;
    std::string out;
    std::string err;
    // The arguments as they stand after the call, so that folding in place shows.
    std::vector<std::string> args_after;
};

using fields = std::tuple<int, int, int, int, int, int>;

// Packs the short options' settings into one tuple, so that a row compares them all at once and an
// option that also changes a setting it should leave alone is noticed.
fields fields_of(const run_options& o) {
    return {o.match_flags, o.sort_key, o.descending, o.interactive, o.long_listing, o.verbosity};
}

// The record and the scanner are program-wide and outlive a test, while each test gets a sim of
// its own.
class options_test : public ::testing::Test {
protected:
    // parse() resets again before each line; this reset gives every test a known start, and sim
    // must be installed before anything prints.
    void SetUp() override {
        set_platform(sim);
        options = {};
        reset_getopt();
    }

    // Runs one command line from a clean start. Without the resets the scanner would go on from
    // where the previous line left it, and settings of one row would show in the next. The
    // simulated machine reports the end of a run by throwing simulated_exit, so the catch turns it
    // into a status and the output printed up to then is still collected.
    outcome parse(std::vector<std::string> args) {
        options = {};
        reset_getopt();
        sim.clear_output();
        command_line line(std::move(args));
        outcome result;
        try {
            result.first_path = parse_options(line.argc(), line.argv());
        } catch (const simulated_exit& e) {
            result.exit_status = e.status;
        }
        result.out = sim.out_text();
        result.err = sim.err_text();
        result.args_after = line.args();
        return result;
    }

    // What a text routine prints, taken from a machine of its own.
    std::string output_of(void (*print)()) {
        // The platform must be sim again before other goes out of scope, or later calls would
        // reach a destroyed machine. Printing on a second machine also leaves what sim has
        // collected untouched.
        dos_sim other;
        set_platform(other);
        print();
        set_platform(sim);
        return other.out_text();
    }

    dos_sim sim;
};

// A line that must give a path index and settings, in silence.
struct accepted_case {
    std::vector<std::string> args;
    int first_path;
    fields expected;  // match, sort, descending, interactive, long, verbosity
};

TEST_F(options_test, accepts_valid_command_lines) {
    // 14 is the default of names, sizes and dates, and 15 adds contents. The rows hold that -mc
    // brings in the size by itself, that -m options add up (-mn -ms gives both), and that a
    // repeated 'a' is no conflict. For -o and -s the last one given wins and only the first letter
    // of the argument counts, so -odx is descending. Each v adds one to the verbosity: -vv -v
    // gives 3. Scanning stops at the first path, so "dir -i -x" neither sets -i nor refuses -x.
    const std::vector<accepted_case> cases = {
        {{"vemo", "dir"}, 1, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-mc", "dir"}, 2, {MATCH_CONTENTS | MATCH_SIZE, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-mC", "dir"}, 2, {MATCH_CONTENTS | MATCH_SIZE, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-mcd", "dir"}, 2, {MATCH_CONTENTS | MATCH_SIZE | MATCH_DATE, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-md", "dir"}, 2, {MATCH_DATE, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-mn", "-ms", "dir"}, 3, {MATCH_NAME | MATCH_SIZE, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-m", "n", "dir"}, 3, {MATCH_NAME, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-ma", "dir"}, 2, {15, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-maa", "-mA", "dir"}, 3, {15, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-oD", "-Sd", "-V", "dir"}, 4, {14, SORT_DATE, 1, 0, 0, 1}},
        {{"vemo", "-odx", "dir"}, 2, {14, SORT_NAME, 1, 0, 0, 0}},
        {{"vemo", "-od", "-oa", "dir"}, 3, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-o", "d", "dir"}, 3, {14, SORT_NAME, 1, 0, 0, 0}},
        {{"vemo", "-sd", "-ss", "dir"}, 3, {14, SORT_SIZE, 0, 0, 0, 0}},
        {{"vemo", "-ss", "-snx", "dir"}, 3, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-vv", "-v", "dir"}, 3, {14, SORT_NAME, 0, 0, 0, 3}},
        {{"vemo", "-i", "-l", "-I", "-L", "dir"}, 5, {14, SORT_NAME, 0, 1, 1, 0}},
        {{"vemo", "-ilv", "a", "b"}, 2, {14, SORT_NAME, 0, 1, 1, 1}},
        {{"vemo", "dir", "-i", "-x"}, 1, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "dir", "-?"}, 1, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "--", "-i"}, 2, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "--", "--help"}, 2, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-l", "--", "--version"}, 3, {14, SORT_NAME, 0, 0, 1, 0}},
        {{"vemo", "dir", "--help"}, 1, {14, SORT_NAME, 0, 0, 0, 0}},
        {{"vemo", "-v", "-", "-l"}, 2, {14, SORT_NAME, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome r = parse(c.args);
        // A run that ended has no complete settings to compare, so the test stops here and shows
        // what was printed.
        ASSERT_FALSE(r.exit_status.has_value()) << r.out;
        EXPECT_EQ(r.first_path, c.first_path);
        EXPECT_EQ(fields_of(options), c.expected);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// The option letter keeps its case and only the argument changes. -m folds all of its argument,
// attached or separate (-MCdN becomes -Mcdn, SD becomes sd), whereas -o and -s fold just the first
// letter they look at: -oDX becomes -odX. The path stays as typed.
TEST_F(options_test, folds_criteria_arguments_in_place) {
    outcome r = parse({"vemo", "-MCdN", "-oDX", "-SDN", "-m", "SD", "C:\\DOCS"});
    ASSERT_FALSE(r.exit_status.has_value()) << r.out;
    const std::vector<std::string> expected = {"vemo", "-Mcdn", "-odX", "-SdN", "-m", "sd", "C:\\DOCS"};
    EXPECT_EQ(r.args_after, expected);
}

// A line that must end the run. Either the interpretation prints message on the output, or the
// scanner writes err on the error stream; a bare command has neither.
struct rejected_case {
    std::vector<std::string> args;
    std::string message;  // printed before the usage text
    std::string err;      // the scanner's own diagnostic
};

TEST_F(options_test, rejects_usage_errors_with_message_and_usage) {
    const std::string must_m = "vemo: must specify 'a' or 'c', 'd', 'n' and/or 's' after -m\n";
    const std::string must_o = "vemo: must specify 'a' or 'd' after -o\n";
    const std::string must_s = "vemo: must specify 'd', 'n' or 's' after -s\n";
    const std::string conflict = "vemo: -ma option conflicts with -mc, -md, -mn or -ms\n";
    const std::string no_path = "vemo: at least one path specification required\n";
    // Arguments are judged from left to right, so the bad -mX ends the run before the -? after it
    // is seen. An -m without an attached argument takes the next word, even one like -i, which
    // then fails as a criterion. A bad first letter gets the general message, a later one is
    // named, already folded: -mnX reports 'x'. Mixing 'a' with other criteria is refused in either
    // order, but a missing path is reported first, as "-ma -mn" without one shows.
    const std::vector<rejected_case> cases = {
        {{"vemo"}, "", ""},
        {{"vemo", "-mX", "dir"}, must_m, ""},
        {{"vemo", "-m", "", "dir"}, must_m, ""},
        {{"vemo", "-m", "-i", "dir"}, must_m, ""},
        {{"vemo", "-mX"}, must_m, ""},
        {{"vemo", "-mX", "-?"}, must_m, ""},
        {{"vemo", "-mnX", "dir"}, "vemo: invalid match criteria 'x' specified\n", ""},
        {{"vemo", "-mn1", "dir"}, "vemo: invalid match criteria '1' specified\n", ""},
        {{"vemo", "-oX", "dir"}, must_o, ""},
        {{"vemo", "-o", "", "dir"}, must_o, ""},
        {{"vemo", "-sa", "dir"}, must_s, ""},
        {{"vemo", "-S", "", "dir"}, must_s, ""},
        {{"vemo", "-man", "dir"}, conflict, ""},
        {{"vemo", "-ma", "-mn", "dir"}, conflict, ""},
        {{"vemo", "-ms", "-mA", "dir"}, conflict, ""},
        {{"vemo", "-v"}, no_path, ""},
        {{"vemo", "-ma", "-mn"}, no_path, ""},
        {{"vemo", "--"}, no_path, ""},
        {{"./vemo", "-x", "dir"}, "", "./vemo: illegal option -- x\n"},
        {{"vemo", "-x", "-?"}, "", "vemo: illegal option -- x\n"},
        {{"VEMO.EXE", "-i", "-m"}, "", "VEMO.EXE: option requires an argument -- m\n"},
        {{"vemo", "-ixl", "dir"}, "", "vemo: illegal option -- x\n"},
        // --help and --version are words only when alone; anywhere else the
        // scanner reads them as letters and stops at the second dash.
        {{"vemo", "--help", "dir"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "--version", "dir"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "-l", "--help"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "--help", "--version"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "--HELP"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "--helpx"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "--versio"}, "", "vemo: illegal option -- -\n"},
        {{"vemo", "-help"}, "", "vemo: illegal option -- h\n"},
        {{"vemo", "-version"}, "", "vemo: illegal option -- e\n"},
    };
    const std::string usage = output_of(print_usage);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome r = parse(c.args);
        // An empty optional is unequal to -1, so a line that was wrongly accepted fails here too.
        EXPECT_EQ(r.exit_status, -1);
        EXPECT_EQ(r.out, c.message + usage);
        EXPECT_EQ(r.err, c.err);
    }
}

// With argc 0 there is not even a program name, and argv is null, so reading any element of it
// would crash. The call is made directly, on the sim that SetUp installed.
TEST_F(options_test, no_arguments_at_all_print_usage) {
    options = {};
    reset_getopt();
    std::optional<int> status;
    try {
        parse_options(0, nullptr);
    } catch (const simulated_exit& e) {
        status = e.status;
    }
    EXPECT_EQ(status, -1);
    const std::string usage = output_of(print_usage);
    EXPECT_EQ(sim.out_text(), usage);
}

// -? works within a cluster (-il?), after other valid options and without a path. Options accepted
// before it leave no output, and the exact comparison shows that the usage text does not follow.
TEST_F(options_test, question_mark_prints_documentation_and_exits_zero) {
    const std::string documentation = output_of(print_documentation);
    const std::vector<std::vector<std::string>> lines = {
        {"vemo", "-?"},
        {"vemo", "-v", "-mc", "-?"},
        {"vemo", "-il?", "dir"},
        {"vemo", "-sd", "-?", "-od", "dir"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        outcome r = parse(args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, documentation);
        EXPECT_EQ(r.err, "");
    }
}

// The expected text comes from the print routine itself, so this checks which text is chosen and
// that it stands alone, not its wording.
TEST_F(options_test, sole_help_and_version_print_their_text_and_exit_zero) {
    struct sole_case {
        std::string arg;
        void (*print)();
    } cases[] = {
        {"--help", print_help},
        {"--version", print_version},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const std::string expected = output_of(c.print);
        outcome r = parse({"vemo", c.arg});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
    }
}


// The long options' settings, in the order run_scope and run_options name them.
using long_fields = std::tuple<int, std::vector<std::string>, std::int64_t, std::int64_t, bool>;

// The format becomes an int so that it sits in the tuple beside plain values.
long_fields long_fields_of(const run_options& o) {
    return {static_cast<int>(o.format), o.scope.excludes, o.scope.min_size, o.scope.max_size,
            o.scope.one_file_system};
}

TEST_F(options_test, long_options_are_taken_only_where_the_scanner_would_reject_them) {
    // The starting limits are 0 and the largest 64-bit value, which together leave out no size.
    constexpr std::int64_t none = std::numeric_limits<std::int64_t>::max();
    const int listing = static_cast<int>(output_format::listing);
    const int json = static_cast<int>(output_format::json);
    struct long_case {
        std::vector<std::string> args;
        int first_path;
        long_fields expected;
        int long_listing;
    };
    // A later --format replaces the earlier one, while --exclude patterns collect in the order
    // given. Size suffixes are powers of 1024: 2k is 2 * 1024 = 2048 and 3M is 3 << 20 = 3145728.
    // --max-size=0 is a real limit of zero, not the absence of one. The row with -l and -mc shows
    // that short and long options may alternate.
    const std::vector<long_case> cases = {
        {{"vemo", "--format=json", "dir"}, 2, {json, {}, 0, none, false}, 0},
        {{"vemo", "--format=fdupes", "--format=null", "dir"}, 3,
         {static_cast<int>(output_format::null), {}, 0, none, false}, 0},
        {{"vemo", "-l", "--exclude=*.o", "-mc", "--exclude=.git", "dir"}, 5,
         {listing, {"*.o", ".git"}, 0, none, false}, 1},
        {{"vemo", "--min-size=1", "--max-size=1023", "dir"}, 3, {listing, {}, 1, 1023, false}, 0},
        {{"vemo", "--min-size=2k", "--max-size=3M", "dir"}, 3, {listing, {}, 2048, 3 << 20, false}, 0},
        {{"vemo", "--min-size=1G", "--max-size=1T", "dir"}, 3,
         {listing, {}, std::int64_t{1} << 30, std::int64_t{1} << 40, false}, 0},
        {{"vemo", "--max-size=0", "dir"}, 2, {listing, {}, 0, 0, false}, 0},
        {{"vemo", "--one-file-system", "dir"}, 2, {listing, {}, 0, none, true}, 0},
        // After the first path, after "--" or as an option's argument they
        // are what the scanner makes of them: paths.
        {{"vemo", "dir", "--format=json"}, 1, {listing, {}, 0, none, false}, 0},
        {{"vemo", "--", "--one-file-system"}, 2, {listing, {}, 0, none, false}, 0},
        {{"vemo", "-", "--exclude=x"}, 1, {listing, {}, 0, none, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome r = parse(c.args);
        ASSERT_FALSE(r.exit_status.has_value()) << r.out;
        EXPECT_EQ(r.first_path, c.first_path);
        EXPECT_EQ(long_fields_of(options), c.expected);
        EXPECT_EQ(options.long_listing, c.long_listing);
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST_F(options_test, action_options_set_the_rule_the_directories_kept_and_the_dry_run) {
    // --keep-under refuses a directory it cannot enter, so OLD has to exist, and the current
    // directory is what turns the bare name OLD into C:\KEEP\OLD.
    sim.add_dir("C:\\KEEP\\OLD");
    sim.set_current_dir("C:\\KEEP");
    struct action_case {
        std::vector<std::string> args;
        keep_rule keep;
        std::vector<std::string> keep_under;
        bool dry_run;
    };
    // A later --keep replaces the earlier one, but --keep-under directories add up in order. Rows
    // give --keep before -mc and --keep-under before --keep: what one option needs of another is
    // judged on the whole line, not at the point where it appears.
    const std::vector<action_case> cases = {
        {{"vemo", "--keep=first", "-mc", "dir"}, keep_rule::first, {}, false},
        {{"vemo", "-ma", "--keep=oldest", "--dry-run", "dir"}, keep_rule::oldest, {}, true},
        {{"vemo", "--keep=newest", "--keep=first", "-mcd", "dir"}, keep_rule::first, {}, false},
        // Resolved as roots are, relative to the current directory.
        {{"vemo", "--keep-under=OLD", "--keep-under=C:\\KEEP", "--keep=newest", "-mc", "dir"},
         keep_rule::newest, {"C:\\KEEP\\OLD", "C:\\KEEP"}, false},
        // After the first path they are paths.
        {{"vemo", "dir", "--keep=first"}, keep_rule::none, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome r = parse(c.args);
        ASSERT_FALSE(r.exit_status.has_value()) << r.out;
        EXPECT_EQ(options.action.keep, c.keep);
        EXPECT_EQ(options.action.keep_under, c.keep_under);
        EXPECT_EQ(options.action.dry_run, c.dry_run);
    }
}

// Given both for the default criteria and for -msdn, which names every criterion except contents.
const std::string KEEP_NEEDS_CONTENTS =
    "vemo: --keep needs -mc or -ma: names, sizes and dates are no evidence that bytes are equal\n";

TEST_F(options_test, malformed_long_options_are_usage_errors_with_their_own_message) {
    const std::string illegal_dash = "vemo: illegal option -- -\n";
    // 9223372036854775808 is 2^63, one more than a signed 64-bit size holds; 8388608T has a small
    // number but comes to 2^23 * 2^40 = 2^63 as well, so the multiplication must be checked too.
    // Values are matched in their exact case, unlike -m arguments: --keep=First is unknown.
    // Conflicts with -i are found in either order. An empty --keep-under is refused and does not
    // stand for the current directory.
    const std::vector<rejected_case> cases = {
        {{"vemo", "--format=xml", "dir"}, "vemo: unknown format 'xml' after --format (json, fdupes or null)\n", ""},
        {{"vemo", "--format=", "dir"}, "vemo: unknown format '' after --format (json, fdupes or null)\n", ""},
        {{"vemo", "--format=json", "-i", "dir"}, "vemo: --format cannot be used with -i\n", ""},
        {{"vemo", "-i", "--format=null", "dir"}, "vemo: --format cannot be used with -i\n", ""},
        {{"vemo", "--min-size=", "dir"}, "vemo: invalid size '' after --min-size\n", ""},
        {{"vemo", "--min-size=-1", "dir"}, "vemo: invalid size '-1' after --min-size\n", ""},
        {{"vemo", "--max-size=1KB", "dir"}, "vemo: invalid size '1KB' after --max-size\n", ""},
        {{"vemo", "--max-size=K", "dir"}, "vemo: invalid size 'K' after --max-size\n", ""},
        {{"vemo", "--max-size=1.5M", "dir"}, "vemo: invalid size '1.5M' after --max-size\n", ""},
        {{"vemo", "--max-size=9223372036854775808", "dir"},
         "vemo: invalid size '9223372036854775808' after --max-size\n", ""},
        {{"vemo", "--max-size=8388608T", "dir"}, "vemo: invalid size '8388608T' after --max-size\n", ""},
        {{"vemo", "--min-size=2", "--max-size=1", "dir"}, "vemo: --min-size is larger than --max-size\n", ""},
        {{"vemo", "--exclude=", "dir"}, "vemo: invalid pattern '' after --exclude: the pattern is empty\n", ""},
        {{"vemo", "--exclude=*.o", "--exclude=[abc", "dir"},
         "vemo: invalid pattern '[abc' after --exclude: a '[' is not closed\n", ""},
        {{"vemo", "--exclude=a[\\]b", "dir"},
         "vemo: invalid pattern 'a[\\]b' after --exclude: a [...] class cannot hold a separator\n", ""},
        {{"vemo", "--exclude=\\src", "dir"},
         "vemo: invalid pattern '\\src' after --exclude: the pattern starts with a separator (paths are matched "
         "below their root)\n",
         ""},
        {{"vemo", "--exclude=build/", "dir"},
         "vemo: invalid pattern 'build/' after --exclude: the pattern ends with a separator\n", ""},
        {{"vemo", "--format=json"}, "vemo: at least one path specification required\n", ""},
        // Not one of them exactly: the scanner's diagnostic, as before.
        {{"vemo", "--format", "json", "dir"}, "", illegal_dash},
        {{"vemo", "--Format=json", "dir"}, "", illegal_dash},
        {{"vemo", "--one-file-system=yes", "dir"}, "", illegal_dash},
        {{"vemo", "--exclude", "x", "dir"}, "", illegal_dash},
        {{"vemo", "--formats=json", "dir"}, "", illegal_dash},
        {{"vemo", "-m", "--format=json", "dir"}, "vemo: must specify 'a' or 'c', 'd', 'n' and/or 's' after -m\n", ""},
        {{"vemo", "-o", "--format=json", "dir"}, "vemo: must specify 'a' or 'd' after -o\n", ""},
        {{"vemo", "--keep=last", "-mc", "dir"}, "vemo: unknown rule 'last' after --keep (first, oldest or newest)\n", ""},
        {{"vemo", "--keep=", "-mc", "dir"}, "vemo: unknown rule '' after --keep (first, oldest or newest)\n", ""},
        {{"vemo", "--keep=first", "dir"}, KEEP_NEEDS_CONTENTS, ""},
        {{"vemo", "--keep=first", "-msdn", "dir"}, KEEP_NEEDS_CONTENTS, ""},
        {{"vemo", "--keep=first", "-mc", "-i", "dir"}, "vemo: --keep cannot be used with -i\n", ""},
        {{"vemo", "--keep=first", "-ma", "--format=json", "dir"}, "vemo: --keep cannot be used with --format\n", ""},
        {{"vemo", "--dry-run", "-mc", "dir"}, "vemo: --dry-run needs --keep\n", ""},
        {{"vemo", "--keep-under=C:\\", "-mc", "dir"}, "vemo: --keep-under needs --keep\n", ""},
        {{"vemo", "--keep=first", "-mc", "--keep-under=C:\\NONE", "dir"},
         "vemo: cannot enter directory 'C:\\NONE' after --keep-under\n", ""},
        {{"vemo", "--keep=first", "-mc", "--keep-under=", "dir"},
         "vemo: cannot enter directory '' after --keep-under\n", ""},
        {{"vemo", "--keep", "-mc", "dir"}, "", illegal_dash},
        {{"vemo", "--keep=First", "-mc", "dir"}, "vemo: unknown rule 'First' after --keep (first, oldest or newest)\n", ""},
        {{"vemo", "--dry-run=yes", "--keep=first", "-mc", "dir"}, "", illegal_dash},
    };
    const std::string usage = output_of(print_usage);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        outcome r = parse(c.args);
        EXPECT_EQ(r.exit_status, -1);
        // The whole output is compared, so a second message or a text after the usage would fail.
        EXPECT_EQ(r.out, c.message + usage);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace vemo
