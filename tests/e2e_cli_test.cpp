// End-to-end: command-line errors, search roots, contents and statistics
// through the built binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/needs_root.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

// A run without arguments prints the usage text, so the tests can compare with it without keeping
// a copy here.
std::string usage() { return run_vemo_binary({}).out; }

// Messages come in two kinds: those about an unknown option letter or a missing argument go to
// standard error under the binary's own path, the others go to standard output under the name
// vemo. Either way the usage follows on standard output and the status is 255.
TEST(cli_e2e, usage_errors_print_their_message_and_the_usage_with_status_255) {
    temp_tree t;
    t.file("plain.txt", "x");
    const std::string binary = VEMO_BINARY;
    struct error_case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-x", t.root()}, "", binary + ": illegal option -- x\n"},
        {{"-m"}, "", binary + ": option requires an argument -- m\n"},
        {{"-mz", t.root()}, "vemo: must specify 'a' or 'c', 'd', 'n' and/or 's' after -m\n", ""},
        {{"-man", t.root()}, "vemo: -ma option conflicts with -mc, -md, -mn or -ms\n", ""},
        {{"-v"}, "vemo: at least one path specification required\n", ""},
        {{t.path("missing")}, "vemo: directory " + t.path("missing") + " does not exist\n", ""},
        {{"a:"}, "vemo: directory a: does not exist\n", ""},
        // Not alone, --help and --version are scanned as option letters.
        {{"--help", t.root()}, "", binary + ": illegal option -- -\n"},
        {{"--version", t.root()}, "", binary + ": illegal option -- -\n"},
        {{"-v", "--help"}, "", binary + ": illegal option -- -\n"},
        {{"--", "--help"}, "vemo: directory --help does not exist\n", ""},
    };
    const std::string text = usage();
    // An empty usage text would let the comparisons below pass without proving that the usage is
    // printed.
    ASSERT_NE(text.find("usage: vemo "), std::string::npos);
    for (const auto& c : cases) {
        run_result r = run_vemo_binary(c.args, "", t.root());
        EXPECT_EQ(r.out, c.out + text) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, 255) << c.args[0];
    }
    // The run starts in t.root(), so the relative name finds a file that exists; it is refused
    // because it is no directory.
    run_result file = run_vemo_binary({"plain.txt"}, "", t.root());
    EXPECT_EQ(file.out, "vemo: directory plain.txt does not exist\n" + text);
}

// -? is honoured after another option and needs no path, where -v alone is an error.
TEST(cli_e2e, documentation_exits_zero_without_a_path) {
    run_result r = run_vemo_binary({"-l", "-?"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("General Idea:"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(cli_e2e, help_or_version_alone_prints_its_text_with_status_0) {
    const std::string documentation = run_vemo_binary({"-?"}).out;
    ASSERT_NE(documentation.find("General Idea:"), std::string::npos);
    // --help adds the long options before the closing sections.
    const std::size_t closing = documentation.find("\nComparison with the companion tool:\n");
    // npos as a length would make substr take the whole text, so both marks are checked before
    // they are used.
    ASSERT_NE(closing, std::string::npos);
    const std::string help = run_vemo_binary({"--help"}).out;
    const std::size_t long_options = help.find("\nLong options:\n");
    ASSERT_NE(long_options, std::string::npos);
    // Cut where the long options go in, the two texts must begin alike; what follows is not
    // compared.
    EXPECT_EQ(help.substr(0, long_options), documentation.substr(0, closing));
    struct sole_case {
        std::string arg;
        std::string out;
    } cases[] = {
        {"--help", help},
        {"--version",
         "vemo - find duplicate files across directories and disks\n"
         "Version 1.01, by the vemo developers\n"},
    };
    for (const auto& c : cases) {
        run_result r = run_vemo_binary({c.arg});
        EXPECT_EQ(r.out, c.out) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, 0) << c.arg;
    }
}

// The -- ends the options, so --help is taken as a path relative to t.root(), where the run
// starts, and its directories are reported with their full paths.
TEST(cli_e2e, after_double_dash_help_is_a_directory_to_search) {
    temp_tree t;
    t.file("--help/a/notes.txt", "same");
    t.file("--help/b/notes.txt", "same");
    run_result r = run_vemo_binary({"--", "--help"}, "", t.root());
    EXPECT_EQ(r.out,
              "file notes.txt found in directories:\n"
              "\t" + t.path("--help/a") + "\n"
              "\t" + t.path("--help/b") + "\n"
              "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The three copies of the 17-byte text match whatever their names, while other.doc has the same
// size but other letters and stays out. 4 * 17 = 68 bytes in total, 3 * 17 = 51 in duplicates, and
// 3 / 4 = 0.75. The .cache directory is named as a root and also lies under t.root(), yet its file
// counts once.
TEST(cli_e2e, contents_find_renamed_copies_and_statistics_follow) {
    temp_tree t;
    t.file("a/report.doc", "quarterly figures", {2020, 1, 1, 0, 0, 0});
    t.file("b/copy of report.doc", "quarterly figures", {2021, 6, 1, 0, 0, 0});
    t.file("b/other.doc", "quarterly FIGURES", {2020, 1, 1, 0, 0, 0});
    t.file(".cache/report.doc", "quarterly figures");
    run_result r = run_vemo_binary({"-v", "-mc", t.root(), t.path(".cache")});
    EXPECT_EQ(r.out,
              "files with matching contents (size = 17) found:\n"
              "\t" + t.path("b/copy of report.doc") + "\n"
              "\t" + t.path(".cache/report.doc") + "\n"
              "\t" + t.path("a/report.doc") + "\n"
              "\n"
              "Total # of files = 4\n"
              "Total bytes in files = 68\n\n"
              "Total # of duplicate file names = 1\n"
              "Total # of duplicate files = 3\n"
              "Total bytes in duplicate files = 51\n\n"
              "Average duplicate file size = 17\n"
              "Average # of duplicates per file = 0.750000\n"
              "Average # of duplicates per duplicate name = 3.000000\n");
    EXPECT_EQ(r.status, 0);
}

// One copy that cannot be opened costs only its own place in the group: a and c are still matched,
// the message goes to standard output and the status stays 0.
TEST(cli_e2e, an_unreadable_file_is_reported_and_the_scan_goes_on) {
    VEMO_SKIP_UNLESS_ROOT("runs vemo as another user, uid 65534");
    temp_tree t;
    t.file("a/x.bin", "12345");
    t.file("b/x.bin", "12345");
    t.file("c/x.bin", "12345");
    t.chmod("b/x.bin", 0);
    // The other user must be able to enter the top of the tree, or the run would fail there
    // instead of at b/x.bin.
    t.chmod("", 0755);
    // An ordinary user, for whom the mode holds: root reads every file.
    process_setup nobody;
    nobody.as_nobody = true;
    run_result r = run_vemo_binary({"-ma", t.root()}, "", nobody);
    EXPECT_EQ(r.out,
              "file compare failed to open both files\n"
              "file x.bin found in directories:\n"
              "\t" + t.path("a") + "\n"
              "\t" + t.path("c") + "\n"
              "\n");
    EXPECT_EQ(r.status, 0);
}

// A directory an ordinary user may not list or search is left out, with
// one line on standard error, whether it lies below a root or is one;
// standard output and the status are those of the tree with it empty.
TEST(cli_e2e, an_unreadable_directory_is_told_on_standard_error_and_left_out) {
    VEMO_SKIP_UNLESS_ROOT("runs vemo as another user, uid 65534");
    // Group and others get the same digit in these modes, so what counts is that uid 65534 is not
    // the owner: 0311 leaves it search alone, 0444 reading alone, 0700 neither.
    struct {
        const char* what;
        unsigned mode;
    } cases[] = {
        {"no access at all", 0},
        {"searchable, not readable", 0311},
        {"readable, not searchable", 0444},
        {"another user's own", 0700},
    };
    process_setup nobody;
    nobody.as_nobody = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        temp_tree t;
        t.file("a/same.txt", "same");
        t.file("b/same.txt", "same");
        t.file("b/locked/same.txt", "same");
        t.file("b/locked/deeper/same.txt", "same");
        t.chmod("", 0755);
        t.chmod("b/locked", c.mode);
        const std::string told =
            "vemo: cannot read directory " + t.path("b/locked") + ": Permission denied\n";

        run_result r = run_vemo_binary({t.root()}, "", nobody);
        EXPECT_EQ(r.out, "file same.txt found in directories:\n"
                         "\t" + t.path("a") + "\n"
                         "\t" + t.path("b") + "\n"
                         "\n");
        EXPECT_EQ(r.err, told);
        EXPECT_EQ(r.status, 0);

        // With the locked directory as the only root nothing is left to report, but this is no
        // usage error: the status is 0, not 255.
        r = run_vemo_binary({t.path("b/locked")}, "", nobody);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, told);
        EXPECT_EQ(r.status, 0);

        // Walked once, told once: the second root holds the first.
        const run_result locked = run_vemo_binary({"-vv", t.path("b"), t.root()}, "", nobody);
        EXPECT_EQ(locked.err, told);
        // -vv names the locked directory among those searched, though its files are left out.
        EXPECT_NE(locked.out.find("Searching    " + t.path("b/locked") + "\n"), std::string::npos);

        // Opens b/locked so that the other user's next run can read it, then empties it from the
        // bottom up, since rmdir refuses a directory that still holds something. b/locked itself
        // stays, so both runs have it to name.
        t.chmod("b/locked", 0755);
        ASSERT_EQ(unlink(t.path("b/locked/deeper/same.txt").c_str()), 0);
        ASSERT_EQ(rmdir(t.path("b/locked/deeper").c_str()), 0);
        ASSERT_EQ(unlink(t.path("b/locked/same.txt").c_str()), 0);
        const run_result emptied = run_vemo_binary({"-vv", t.path("b"), t.root()}, "", nobody);
        EXPECT_EQ(emptied.err, "");
        // The two runs must agree on standard output and status; only the message on standard
        // error tells them apart.
        EXPECT_EQ(locked.out, emptied.out);
        EXPECT_EQ(locked.status, emptied.status);
    }
}

// With both streams on one pipe, as a shell's 2>&1, the message about a
// directory comes where the walk met it: after the report written before,
// which a pipe's buffer would otherwise hold back until the end.
TEST(cli_e2e, an_unreadable_directory_is_told_after_what_went_before_on_one_pipe) {
    temp_tree t;
    t.file("a/same.txt", "same");
    t.file("b/same.txt", "same");
    t.file("b/locked/same.txt", "same");
    t.chmod("", 0755);
    t.chmod("b/locked", 0);
    process_setup merged;
    merged.out = process_setup::output::merged;
    // Root reads a directory whatever its mode; anyone else is refused.
    merged.as_nobody = geteuid() == 0;
    const run_result r = run_vemo_binary({"-vv", t.root()}, "", merged);
    const std::size_t started = r.out.find("finding duplicates under " + t.root() + ":\n");
    const std::size_t told =
        r.out.find("vemo: cannot read directory " + t.path("b/locked") + ": Permission denied\n");
    // npos is the largest size_t, so a missing directory message would pass the order check below;
    // both texts must be found first.
    ASSERT_NE(started, std::string::npos) << r.out;
    ASSERT_NE(told, std::string::npos) << r.out;
    EXPECT_LT(started, told) << r.out;
    // The message went into r.out through the shared pipe, so nothing is left for r.err.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vemo::test
