// End-to-end: the built vemo.exe on real Windows paths, drives and drive
// letters, run through pipes; standard output checked byte for byte, CRLF
// line ends included. Needs the spare drive that CTest's wine session maps
// (VEMO_TEST_DRIVE), and a C:\ that shows nothing but what these tests put
// there (the session hides wine's own folders).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string_view>


#include "platform/utf8.h"
#include "platform/win32_paths.h"
#include "tests/hidden_numbers.h"
#include "tests/two_groups.h"
#include "tests/win32_run_binary.h"
#include "tests/win32_test_files.h"

namespace vemo::test {
namespace {

// The seconds are even because DOS file times count in steps of two. Every file gets this stamp
// unless a test passes another.
constexpr local_time MAY_1992 = {1992, 5, 17, 14, 3, 22};
// The long listing shows the year as a count from 1900, so this date must appear as 100/01/01,
// three digits wide.
constexpr local_time NEW_YEAR_2000 = {2000, 1, 1, 0, 0, 0};

// The text as a DOS console receives it: every "\n" as "\r\n".
std::string dos(const std::string& text) {
    // Callers pass text with bare "\n" only: a "\r\n" already in it would come out as "\r\r\n".
    // "a\n" becomes "a\r\n".
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Taken from a run without arguments, so the text already has its CRLF line ends and must not go
// through dos() again.
std::string usage() { return run_vemo_exe({}).out; }

// A directory tree made for one test and removed after it: under the
// temporary directory, or as a named top-level folder of a drive.
class win_tree {
public:
    // Only the named form below calls make_dir. The destructor removes the tree in both cases,
    // with whatever the run left in it.
    win_tree() : root_(fresh_temp_dir()) {}
    explicit win_tree(const std::string& root) : root_(wide_of(root)) { make_dir(root_); }
    ~win_tree() { remove_tree(root_); }
    // A copy would remove the same directory a second time, or while the other object still uses
    // it.
    win_tree(const win_tree&) = delete;
    win_tree& operator=(const win_tree&) = delete;

    std::string root() const { return utf8_of(root_); }
    // The root must carry no trailing backslash, since one is added here. The strings are UTF-8
    // and are widened only where a Win32 call needs it.
    std::string path(const std::string& relative) const { return root() + "\\" + relative; }
    void dir(const std::string& relative) const {
        // Makes one level per pass, parents first: "deep\x\y" gives "deep", "deep\x", then the
        // whole string, as substr with npos takes everything. The return on npos must come before
        // the step, because npos + 1 wraps to 0 and the search would start over.
        for (std::size_t end = relative.find('\\');; end = relative.find('\\', end + 1)) {
            const std::wstring at = wide_of(path(relative.substr(0, end)));
            // Files of one test share parents, so a level that is already there is passed over.
            if (!exists(at)) make_dir(at);
            if (end == std::string::npos) return;
        }
    }
    void file(const std::string& relative, const std::string& contents,
              local_time when = MAY_1992) const {
        // A name without a backslash goes straight into the root, which exists already.
        if (const std::size_t slash = relative.rfind('\\'); slash != std::string::npos) {
            dir(relative.substr(0, slash));
        }
        write_file(wide_of(path(relative)), contents);
        // The stamp goes on after the contents, because writing the file sets its write time to
        // now.
        set_write_time(wide_of(path(relative)), file_time_of_local(when));
    }
    bool has(const std::string& relative) const { return exists(wide_of(path(relative))); }

private:
    std::wstring root_;
};

std::string top_folder(char drive) {
    // The process id keeps runs at the same time apart: process 1234 gets C:\e2e-1234. Within one
    // process the name for a drive is fixed, so a test may hold only one such tree on each drive.
    return std::string{drive, ':', '\\'} + "e2e-" + std::to_string(GetCurrentProcessId());
}

// Two duplicate groups among look-alikes that must not be listed: a
// two-second time difference, a hidden folder and hidden files.
class Win32E2eListing : public ::testing::Test {
protected:
    void SetUp() override {
        // These two agree in name, size and time and form the first group.
        t.file("docs\\README.TXT", "hello\n");
        t.file("old\\README.TXT", "hello\n");
        // Two seconds later than the others, the smallest difference a DOS time can hold, and
        // enough to keep this file out of the group.
        t.file("new\\README.TXT", "hello\n", {1992, 5, 17, 14, 3, 24});
        // The contents differ but the size is 1 for both. They must still be listed, which shows
        // that the default criteria do not compare contents.
        t.file("docs\\a.c", "x", NEW_YEAR_2000);
        t.file("old\\a.c", "y", NEW_YEAR_2000);
        // The file itself is not hidden and would join the README.TXT group. Only the attribute of
        // its folder keeps it out.
        t.file("hidden\\README.TXT", "hello\n");
        set_attributes(wide_of(t.path("hidden")), FILE_ATTRIBUTE_HIDDEN);
        // The two would be a group by name, size and time, so a listing that overlooked the hidden
        // attribute would show them.
        for (const char* secret : {"docs\\secret.txt", "old\\secret.txt"}) {
            t.file(secret, "s");
            set_attributes(wide_of(t.path(secret)), FILE_ATTRIBUTE_HIDDEN);
        }
    }
    std::string default_listing() const { return two_groups_listing(t); }

    win_tree t;
};

TEST_F(Win32E2eListing, DefaultCriteriaListEachGroupWithCrlf) {
    const exe_result r = run_vemo_exe({t.root()});
    EXPECT_EQ(r.out, dos(default_listing()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
}

TEST_F(Win32E2eListing, LongListingAndStatistics) {
    exe_result r = run_vemo_exe({"-l", t.root()});
    // The sizes are those of "hello\n", 6 bytes, and of a one-letter file. Each group ends with an
    // empty line, the last one too.
    EXPECT_EQ(r.out, dos("- 92/05/17 14:03:22        6 " + t.path("docs\\README.TXT") + "\n"
                         "- 92/05/17 14:03:22        6 " + t.path("old\\README.TXT") + "\n"
                         "\n"
                         "- 100/01/01 00:00:00        1 " + t.path("docs\\a.c") + "\n"
                         "- 100/01/01 00:00:00        1 " + t.path("old\\a.c") + "\n"
                         "\n"));
    EXPECT_EQ(r.status, 0u);

    r = run_vemo_exe({"-v", t.root()});
    // The five files are three of 6 bytes and two of 1, 20 in all; hidden ones are not counted.
    // The groups hold 2 * 6 + 2 * 1 = 14 bytes in 4 files, and 14 / 4 is cut to 3. The ratios are
    // 4 / 5 = 0.8 and 4 / 2 = 2.
    EXPECT_EQ(r.out, dos(default_listing() +
                         "Total # of files = 5\n"
                         "Total bytes in files = 20\n"
                         "\n"
                         "Total # of duplicate file names = 2\n"
                         "Total # of duplicate files = 4\n"
                         "Total bytes in duplicate files = 14\n"
                         "\n"
                         "Average duplicate file size = 3\n"
                         "Average # of duplicates per file = 0.800000\n"
                         "Average # of duplicates per duplicate name = 2.000000\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
}

TEST(Win32E2e, ContentsMatchWhateverTheNamesAndDates) {
    win_tree t;
    // The first two share only their bytes and size. The third has the name, size and time of the
    // first but other bytes, so any match by name would betray itself.
    t.file("a\\ONE.DAT", "0123456789");
    t.file("b\\two.dat", "0123456789", NEW_YEAR_2000);
    t.file("c\\ONE.DAT", "9876543210");
    const exe_result r = run_vemo_exe({"-l", "-mc", t.root()});
    EXPECT_EQ(r.out, dos("- 92/05/17 14:03:22       10 " + t.path("a\\ONE.DAT") + "\n"
                         "- 100/01/01 00:00:00       10 " + t.path("b\\two.dat") + "\n"
                         "\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
}

// Drive roots are accepted although their status query fails, and walked
// without a doubled backslash.
TEST(Win32E2e, DriveRootsAsRoots) {
    const char d = spare_drive();
    // One tree on each drive, so that the pair is found only if both roots are walked and their
    // files compared together.
    const win_tree c_tree(top_folder('C')), d_tree(top_folder(d));
    c_tree.file("DOC\\SAME.TXT", "same");
    d_tree.file("SAME.TXT", "same");
    const std::string d_root{d, ':', '\\'};
    const exe_result r = run_vemo_exe({"-vv", "C:\\", d_root});
    // The drive roots get no "Searching" line of their own, and a folder's line comes after those
    // of the folders inside it. The full paths would show a doubled backslash after the drive if
    // the root were joined carelessly.
    EXPECT_EQ(r.out, dos("finding duplicates under C:\\:\n"
                         "\n"
                         "Searching    " + c_tree.path("DOC") + "\n"
                         "Searching    " + c_tree.root() + "\n"
                         "\n"
                         "finding duplicates under " + d_root + ":\n"
                         "\n"
                         "Searching    " + d_tree.root() + "\n"
                         "\n"
                         "file SAME.TXT found in directories:\n"
                         "\t" + c_tree.path("DOC") + "\n"
                         "\t" + d_tree.root() + "\n"
                         "\n"
                         "Total # of files = 2\n"
                         "Total bytes in files = 8\n"
                         "\n"
                         "Total # of duplicate file names = 1\n"
                         "Total # of duplicate files = 2\n"
                         "Total bytes in duplicate files = 8\n"
                         "\n"
                         "Average duplicate file size = 4\n"
                         "Average # of duplicates per file = 1.000000\n"
                         "Average # of duplicates per duplicate name = 2.000000\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
}

// A bare drive, a drive-relative path and a lower-case letter all name
// the same directory through the drive's own current directory, which the
// process inherits as Win32 passes it on (the "=D:" variable).
TEST(Win32E2e, DriveLettersResolveAgainstTheirOwnCurrentDirectories) {
    const char d = spare_drive();
    const std::string drive{d, ':'};
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form: 'D' (0x44)
    // becomes 'd' (0x64).
    const std::string lower{static_cast<char>(d | 0x20), ':'};
    // The second tree, under the temporary directory, serves as the working folder of the child
    // process.
    const win_tree t(top_folder(d)), here;
    t.file("SUB\\X.TXT", "x");
    t.file("SUB\\IN\\X.TXT", "x");
    // The variable's name itself begins with '=', so for drive D: the entry reads
    // "=D:=D:\e2e-1234".
    const std::wstring at_top = wide_of("=" + drive + "=" + t.root());
    const std::wstring at_sub = wide_of("=" + drive + "=" + t.path("SUB"));
    const std::string sub = t.path("SUB");
    // Paths are expected with the drive letter as the tree spells it, also where the argument has
    // it in lower case.
    const std::string expected = dos("finding duplicates under " + sub + ":\n"
                                     "\n"
                                     "Searching    " + sub + "\\IN\n"
                                     "\n"
                                     "file X.TXT found in directories:\n"
                                     "\t" + sub + "\n"
                                     "\t" + sub + "\\IN\n"
                                     "\n");
    // Each argument must lead to SUB. The one with ".." starts in the tree's top folder, climbs to
    // the drive's root and comes down again; substr(3) strips "D:\" for that. The last two are
    // absolute and need no drive directory.
    struct {
        std::string arg;
        std::wstring drive_dir;
    } cases[] = {
        {drive, at_sub},
        {lower, at_sub},
        {drive + "SUB", at_top},
        {lower + "SUB", at_top},
        {drive + "..\\" + t.path("SUB").substr(3), at_top},
        {sub, {}},
        {lower + sub.substr(2), {}},
    };
    for (const auto& c : cases) {
        exe_setup setup{wide_of(here.root()), {}};
        // An empty drive_dir means that no variable is passed.
        if (!c.drive_dir.empty()) setup.variables.push_back(c.drive_dir);
        const exe_result r = run_vemo_exe({"-vv", c.arg}, "", setup);
        // With -vv the statistics follow the listing; only the part before them is compared here.
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, 0u) << c.arg;
    }
}

TEST(Win32E2e, ADriveRelativePathLeavesTheCurrentDriveAlone) {
    const char d = spare_drive();
    const win_tree t(top_folder(d)), here;
    t.file("SUB\\X.TXT", "x");
    // The same name, size and time as the file in SUB, so the two roots give one group if each is
    // resolved correctly.
    here.file("X.TXT", "x");
    exe_setup setup{wide_of(here.root()), {wide_of(std::string("=") + d + ":=" + t.root())}};
    // The order of the roots matters: "." is resolved after the path on the other drive, and would
    // name the wrong folder if handling that path had changed the current one.
    const exe_result r = run_vemo_exe({"-vv", std::string{d, ':'} + "SUB", "."}, "", setup);
    // The output is cut where the statistics begin. Neither root has subfolders, hence no
    // "Searching" lines. The group lists the second root first, so its order is not that of the
    // command line.
    EXPECT_EQ(r.out.substr(0, r.out.find("Total")),
              dos("finding duplicates under " + t.path("SUB") + ":\n"
                  "\n"
                  "\n"
                  "finding duplicates under " + here.root() + ":\n"
                  "\n"
                  "\n"
                  "file X.TXT found in directories:\n"
                  "\t" + here.root() + "\n"
                  "\t" + t.path("SUB") + "\n"
                  "\n"));
    EXPECT_EQ(r.status, 0u);
}

// A folder on another drive or on a share, named in any form Win32 takes,
// is the folder walked and shown; the current folder, with its own
// duplicates, is never searched in its place.
TEST(Win32E2e, every_form_of_a_folder_elsewhere_walks_that_folder) {
    const char d = spare_drive();
    const std::string lower{static_cast<char>(d | 0x20), ':'};
    const win_tree t(top_folder(d)), here;
    t.file("X.TXT", "x");
    t.file("SUB\\X.TXT", "x");
    // A pair of its own in the working folder: if that were walked by mistake, a Y.TXT group would
    // appear.
    here.file("Y.TXT", "y");
    here.file("SUB\\Y.TXT", "y");
    // The share's name followed by the tree's path without its "D:"; substr(2) keeps the backslash
    // that joins them.
    const std::string shared = spare_share() + t.root().substr(2);
    const std::string verbatim = "\\\\?\\";
    struct {
        std::string arg, root;
    } cases[] = {
        {verbatim + t.root(), t.root()},
        {verbatim + lower + t.root().substr(2) + "\\", t.root()},
        {"//?/" + lower + "/" + t.root().substr(3), t.root()},
        {"\\\\.\\" + t.root(), t.root()},
        {verbatim + "UNC" + shared.substr(1), shared},
        {shared + "\\", shared},
    };
    for (const auto& c : cases) {
        const exe_result r = run_vemo_exe({"-vv", c.arg}, "", {wide_of(here.root()), {}});
        EXPECT_EQ(r.out, dos("finding duplicates under " + c.root + ":\n"
                             "\n"
                             "Searching    " + c.root + "\\SUB\n"
                             "\n"
                             "file X.TXT found in directories:\n"
                             "\t" + c.root + "\n"
                             "\t" + c.root + "\\SUB\n"
                             "\n"
                             "Total # of files = 2\n"
                             "Total bytes in files = 2\n"
                             "\n"
                             "Total # of duplicate file names = 1\n"
                             "Total # of duplicate files = 2\n"
                             "Total bytes in duplicate files = 2\n"
                             "\n"
                             "Average duplicate file size = 1\n"
                             "Average # of duplicates per file = 1.000000\n"
                             "Average # of duplicates per duplicate name = 2.000000\n"))
            << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, 0u) << c.arg;
    }
    // The menu offers the files of the folder named, and deletes only there.
    const exe_result r = run_vemo_exe({"-i", verbatim + t.root()}, "2\r\n", {wide_of(here.root()), {}});
    // This run lacks -vv and its output has no "Deleted" line, so the checks below look at the
    // disk for what the answer "2" did.
    EXPECT_EQ(r.out, dos("file X.TXT found in directories:\n"
                         "1)\t" + t.root() + "\n"
                         "2)\t" + t.path("SUB") + "\n"
                         "\n"
                         "Enter list of files to delete (hit CR for none)\n"
                         "\n"));
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(t.has("X.TXT"));
    EXPECT_FALSE(t.has("SUB\\X.TXT"));
    // The working folder also has a second file in a SUB folder, which a deletion by a relative
    // path could have hit.
    EXPECT_TRUE(here.has("Y.TXT"));
    EXPECT_TRUE(here.has("SUB\\Y.TXT"));
}

// Globs ignore case and take either slash; the paths they meet start below
// the root, however the root's drive is written.
TEST(Win32E2e, exclusions_ignore_case_and_take_either_slash_below_any_form_of_root) {
    const char d = spare_drive();
    const win_tree t(top_folder(d));
    // Six folders with the same file, of which the globs must leave three.
    for (const char* dir : {"keep", "Build\\Gen", "src\\GEN", "lib\\src\\gen", "deep\\x\\y", "deep\\x\\z\\y"}) {
        t.file(std::string(dir) + "\\SAME.TXT", "same");
    }
    // This pair would make a second group; "*.obj" has no slash and so applies in every folder,
    // whatever the case of the name.
    t.file("keep\\A.OBJ", "same");
    t.file("lib\\A.OBJ", "same");
    const std::string lower{static_cast<char>(d | 0x20), ':'};
    // "build" drops Build with all below it, and "SRC/gen" drops src\GEN but not lib\src\gen,
    // because a glob with a slash is matched from the root. In "deep\*\Y" the star stands for one
    // folder: deep\x\y goes, deep\x\z\y stays.
    const std::string expected = dos("file SAME.TXT found in directories:\n"
                                     "\t" + t.path("deep\\x\\z\\y") + "\n"
                                     "\t" + t.path("keep") + "\n"
                                     "\t" + t.path("lib\\src\\gen") + "\n"
                                     "\n");
    for (const std::string& root : {t.root(), lower + t.root().substr(2)}) {
        const exe_result r = run_vemo_exe(
            {"--exclude=build", "--exclude=SRC/gen", "--exclude=*.obj", "--exclude=deep\\*\\Y", root});
        EXPECT_EQ(r.out, expected) << root;
        EXPECT_EQ(r.err, "") << root;
        EXPECT_EQ(r.status, 0u) << root;
    }
}

// Each root is walked on its own drive: the rule keeps a walk on its
// root's volume, not every root on the first one's.
TEST(Win32E2e, one_file_system_walks_each_root_on_its_own_drive) {
    const char d = spare_drive();
    const win_tree c_tree(top_folder('C')), d_tree(top_folder(d));
    c_tree.file("SUB\\SAME.TXT", "same");
    d_tree.file("SUB\\SAME.TXT", "same");
    // If both walks were held to the volume of the first root, the second file would be missing
    // and no group would be listed at all.
    const exe_result r = run_vemo_exe({"--one-file-system", c_tree.root(), d_tree.root()});
    EXPECT_EQ(r.out, dos("file SAME.TXT found in directories:\n"
                         "\t" + c_tree.path("SUB") + "\n"
                         "\t" + d_tree.path("SUB") + "\n"
                         "\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
}

TEST(Win32E2e, ADriveThatDoesNotExistEndsTheRun) {
    // The drive letter is repeated in the message as typed. A path below the missing drive gets
    // the message for a directory instead. The test needs a machine without a drive Q:.
    struct {
        std::string arg, message;
    } cases[] = {
        {"Q:", "drive 'Q' is not accessable\n"},
        {"q:", "drive 'q' is not accessable\n"},
        {"Q:\\X", "vemo: directory Q:\\X does not exist\n"},
    };
    const std::string usage_text = usage();
    // Guards the comparisons below: if the usage run had printed nothing, they would pass without
    // any usage text.
    ASSERT_NE(usage_text.find("usage: vemo"), std::string::npos);
    for (const auto& c : cases) {
        const exe_result r = run_vemo_exe({c.arg});
        // Message and usage both go to standard output. Only the message needs dos(), as the usage
        // text was captured with its CRLF.
        EXPECT_EQ(r.out, dos(c.message) + usage_text) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;
        EXPECT_EQ(r.status, 255u) << c.arg;
    }
}

// One chain of folders, so that the activity lines come in one order on
// every file system.
class Win32E2eMenus : public ::testing::Test {
protected:
    void SetUp() override {
        // Parents come before children here, but "Searching" lines are expected deepest first. All
        // five files are 4 bytes long, so the totals are multiples of 4.
        for (const char* dir : {"x", "x\\y", "x\\y\\z"}) t.file(std::string(dir) + "\\DUP.TXT", "dup\n");
        for (const char* dir : {"x", "x\\y"}) t.file(std::string(dir) + "\\PAIR.TXT", "pair");
    }
    // after_first is what the program prints between the first prompt and the second menu: the
    // deletions and an empty line, or nothing for an empty answer.
    std::string menus(const std::string& after_first) const {
        return "file DUP.TXT found in directories:\n"
               "1)\t" + t.path("x") + "\n"
               "2)\t" + t.path("x\\y") + "\n"
               "3)\t" + t.path("x\\y\\z") + "\n"
               "\n"
               "Enter list of files to delete (hit CR for none)\n" +
               after_first +
               "file PAIR.TXT found in directories:\n"
               "1)\t" + t.path("x") + "\n"
               "2)\t" + t.path("x\\y") + "\n"
               "\n"
               "Enter list of files to delete (hit CR for none)\n";
    }

    win_tree t;
};

TEST_F(Win32E2eMenus, PipedAnswersDeleteExactlyWhatWasChosen) {
    // The first line answers the DUP.TXT menu with its first and third entry; the empty second
    // line keeps both PAIR.TXT files.
    const exe_result r = run_vemo_exe({"-vv", "-i", t.root()}, "1 3\r\n\r\n");
    // The counts of files and duplicates include the two deleted ones: 5 files of 4 bytes are 20,
    // of which 8 were deleted. Five duplicates under two names give 2.5.
    EXPECT_EQ(r.out, dos("finding duplicates under " + t.root() + ":\n"
                         "\n"
                         "Searching    " + t.path("x\\y\\z") + "\n"
                         "Searching    " + t.path("x\\y") + "\n"
                         "Searching    " + t.path("x") + "\n"
                         "\n" +
                         menus("Deleted " + t.path("x\\DUP.TXT") + "\n"
                               "Deleted " + t.path("x\\y\\z\\DUP.TXT") + "\n"
                               "\n") +
                         "Total # of files = 5\n"
                         "Total bytes in files = 20\n"
                         "\n"
                         "Total # of duplicate file names = 2\n"
                         "Total # of duplicate files = 5\n"
                         "Total bytes in duplicate files = 20\n"
                         "Total bytes deleted = 8\n"
                         "\n"
                         "Average duplicate file size = 4\n"
                         "Average # of duplicates per file = 1.000000\n"
                         "Average # of duplicates per duplicate name = 2.500000\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);
    EXPECT_FALSE(t.has("x\\DUP.TXT"));
    EXPECT_TRUE(t.has("x\\y\\DUP.TXT"));
    EXPECT_FALSE(t.has("x\\y\\z\\DUP.TXT"));
    EXPECT_TRUE(t.has("x\\PAIR.TXT"));
    EXPECT_TRUE(t.has("x\\y\\PAIR.TXT"));
}

// Ctrl-Z at the start of an answer ends the input: that menu and every
// later one are answered with nothing, whatever follows it.
TEST_F(Win32E2eMenus, CtrlZAsAnAnswerEndsTheInput) {
    // Ctrl-Z with further lines after it, alone without a line end, and with numbers on its own
    // line. The last literal is split because "\x1a1" would be read as one longer hex escape.
    for (const char* input : {"\x1a\r\n1\r\n", "\x1a", "\x1a" "1 2\r\n1\r\n"}) {
        const exe_result r = run_vemo_exe({"-i", t.root()}, input);
        // Both menus still appear, the second right after the first prompt, and nothing is
        // reported as deleted.
        EXPECT_EQ(r.out, dos(menus("")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0u);
        for (const char* file : {"x\\DUP.TXT", "x\\y\\DUP.TXT", "x\\y\\z\\DUP.TXT", "x\\PAIR.TXT"}) {
            EXPECT_TRUE(t.has(file)) << file;
        }
    }
}


// A path as a JSON string holds it: these tests' paths need only their
// backslashes escaped.
std::string json_path(const std::string& path) {
    std::string out;
    for (char c : path) {
        // C:\a becomes C:\\a. Quotes and control characters are not handled, so a path with any
        // would give a wrong expectation.
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The formats on Windows paths: drive letter, backslashes, names as their
// UTF-16 units; line ends as the console writes every line, CRLF, and the
// NULs of the null format as they are.
TEST(Win32E2e, formats_write_the_listing_groups_with_their_windows_paths) {
    win_tree t;
    t.file("a\\ONE.DAT", "0123456789");
    t.file("b\\\xc3\xbc\xe2\x82\xac.dat", "0123456789");  // U+00FC U+20AC
    // Same size, other bytes: it is counted among the files but must not join the group. It also
    // makes folder c, which the hard link below needs.
    t.file("c\\other.dat", "9876543210");
    // In the order of their names: upper case, lower case, beyond ASCII.
    const std::string one = t.path("a\\ONE.DAT"), two = t.path("c\\again.dat");
    const std::string three = t.path("b\\\xc3\xbc\xe2\x82\xac.dat");
    // Gives the file in b a second name, so the group has three paths but two files.
    ASSERT_TRUE(CreateHardLinkW(wide_of(two).c_str(), wide_of(three).c_str(), nullptr));

    exe_result r = run_vemo_exe({"-mc", "--format=json", t.root()});
    // The device is the volume's serial number, the inode the file id.
    const auto file = [](const std::string& path, const char* links) {
        // Reading attributes is all the query needs; the handle gives the identifiers the program
        // should print.
        HANDLE h = CreateFileW(wide_of(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string. On failure info stays zeroed and the comparison below fails as well.
        EXPECT_TRUE(h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) << path;
        CloseHandle(h);
        // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined.
        // High 1 and low 5 give 4294967301.
        const std::uint64_t id = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        // N stands where numbers_hidden blanks the real figure: the stamp is set in local time, so
        // its count of nanoseconds depends on the time zone.
        return "{\"path\":\"" + json_path(path) + "\",\"size\":10,\"mtime_ns\":N,\"dos_time\":\"92/05/17 14:03:22\"," +
               "\"device\":" + std::to_string(info.dwVolumeSerialNumber) + ",\"inode\":" + std::to_string(id) +
               ",\"links\":" + links + "}";
    };
    // The two names of the linked file must show the same inode and 2 links, the separate copy 1.
    EXPECT_EQ(numbers_hidden(r.out, {"\"mtime_ns\":"}), dos("{\"criteria\":[\"contents\",\"size\"],\"size\":10,\"files\":[" +
                                         file(one, "1") + "," + file(two, "2") + "," + file(three, "2") + "]}\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0u);

    r = run_vemo_exe({"-mc", "-v", "--format=fdupes", t.root()});
    // One path a line and an empty line after the group. The statistics asked for with -v must not
    // mix with it.
    EXPECT_EQ(r.out, dos(one + "\n" + two + "\n" + three + "\n\n"));
    // Searching backwards from position 0 tests whether the text begins with the line. The
    // statistics go to standard error, also with CRLF.
    EXPECT_EQ(r.err.rfind("Total # of files = 4\r\n", 0), 0u) << r.err;
    EXPECT_EQ(r.status, 0u);

    r = run_vemo_exe({"-mc", "--format=null", t.root()});
    // A NUL ends each path and one more ends the group. They are added as characters, because a
    // string literal "\0" would append nothing.
    EXPECT_EQ(r.out, one + '\0' + two + '\0' + three + '\0' + '\0');
    EXPECT_EQ(r.status, 0u);
}

TEST(Win32E2e, json_writes_a_lone_surrogate_of_a_name_as_its_code_unit) {
    win_tree t;
    t.file("a\\x.dat", "same");
    // Built from wide characters, as a surrogate without its partner has no valid UTF-8 form and
    // cannot pass through t.file().
    const std::wstring lone = wide_of(t.path("b")) + L"\\lone" + wchar_t(0xD800) + L".dat";
    // write_file is called directly here, without the parent folders that t.file() would make.
    make_dir(wide_of(t.path("b")));
    try {
        write_file(lone, "same");
    } catch (const std::runtime_error&) {
        // Skipping leaves the test by a return, so the tree is still removed.
        GTEST_SKIP() << "this file system takes no lone surrogate in a name";
    }
    const exe_result r = run_vemo_exe({"-mc", "--format=json", t.root()});
    EXPECT_NE(r.out.find("\"path\":\"" + json_path(t.path("b")) + "\\\\lone\\ud800.dat\""), std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 0u);
}

}  // namespace
}  // namespace vemo::test
