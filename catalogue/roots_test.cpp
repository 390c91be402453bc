/*
 * Passes path arguments to resolve_dir_path and to whole runs on a simulated DOS machine, and
 * checks the answers, exit codes and exact text printed. The fixture makes its machine the active
 * platform before each test, because resolve_dir_path reaches the drives through sys().
 * expect_state_unchanged then compares the current directories of C: and D: with those the fixture
 * set, so a change left behind on either drive shows.
 */
#include "catalogue/roots.h"

#include <gtest/gtest.h>

#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

using test::run_on_sim;
using test::usage_text;

// Drives C: and D:, each with a current directory away from its root.
class roots_sim : public ::testing::Test {
protected:
    void SetUp() override {
        sim.add_dir("C:\\WORK\\SUB");
        sim.add_file("C:\\WORK\\SUB\\F.TXT", "c");
        sim.add_dir("D:\\HOME\\SUB");
        sim.add_file("D:\\HOME\\SUB\\F.TXT", "d");
        sim.add_file("D:\\HOME\\PLAIN.TXT", "p");
        sim.add_file("D:\\HOME\\SECRET.TXT", "s", dos_sim::default_date, dos_sim::default_time,
                     ATTR_HIDDEN);
        sim.add_dir("D:\\HOME\\CACHE", dos_sim::default_date, dos_sim::default_time,
                    ATTR_DIRECTORY | ATTR_HIDDEN);
        sim.add_file("D:\\HOME\\CACHE\\F.TXT", "h");
        sim.set_current_dir("D:\\HOME");
        sim.set_current_dir("C:\\WORK");
        set_platform(sim);
    }

    // The directory of D: can be read only while D: is selected (3, counting from A as 0); C: is
    // selected again at the end so that the next case starts from it.
    void expect_state_unchanged() {
        EXPECT_EQ(sim.current_dir(), "C:\\WORK");
        sim.select_drive(3);
        EXPECT_EQ(sim.current_dir(), "D:\\HOME");
        sim.select_drive(2);
    }

    dos_sim sim{'D'};
};

// A relative form counts from its own drive's directory: D:SUB gives D:\HOME\SUB although C: is
// current. The answer is spelled as the machine reports it, so d:\home comes back as D:\HOME.
TEST_F(roots_sim, resolves_every_form_and_leaves_drives_as_found) {
    struct resolve_case {
        const char* path;
        int answer;
        const char* absolute;
    } cases[] = {
        {"..", 1, "C:\\"},
        {"SUB", 1, "C:\\WORK\\SUB"},
        {"D:SUB", 1, "D:\\HOME\\SUB"},
        {"d:sub", 1, "D:\\HOME\\SUB"},
        {"D:", 1, "D:\\HOME"},
        {"d:\\home", 1, "D:\\HOME"},
        {"C:\\", 1, "C:\\"},
        {"\\WORK", 1, "C:\\WORK"},
        {"D:\\HOME\\CACHE", 1, "D:\\HOME\\CACHE"},
        {"MISSING", 0, "untouched"},
        {"D:\\HOME\\PLAIN.TXT", 0, "untouched"},
        {"Q:\\", 0, "untouched"},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(resolve_dir_path(c.path, out), c.answer) << c.path;
        EXPECT_EQ(out, c.absolute) << c.path;
        // Checked after each case, since a later relative path such as SUB would resolve elsewhere
        // if an earlier one had moved a drive.
        expect_state_unchanged();
    }
}

// The forms Win32 adds name nothing on DOS, nor does a trailing backslash
// past a root: each goes on as typed and ends the run there, the current
// drive never searched in its place.
TEST_F(roots_sim, forms_dos_lacks_name_nothing_and_end_the_run) {
    const char* paths[] = {
        "C:\\WORK\\",       "D:SUB\\",          "d:\\home\\",       "\\WORK\\",
        "SUB\\",            "\\\\?\\D:\\HOME",   "\\\\?\\d:\\home\\", "\\\\?\\UNC\\SRV\\SHARE",
        "\\\\SRV\\SHARE\\DIR", "//SRV/SHARE/DIR",   "D:/HOME",           "/WORK",
        "\\\\.\\D:\\HOME",
    };
    const std::string usage = usage_text();  // printed on a machine of its own
    // usage_text has run on another machine; this makes sim the active one again for the direct
    // calls to resolve_dir_path below.
    set_platform(sim);
    for (const char* path : paths) {
        std::string out = "untouched";
        EXPECT_EQ(resolve_dir_path(path, out), 0) << path;
        EXPECT_EQ(out, "untouched") << path;
        expect_state_unchanged();
        sim.clear_output();
        EXPECT_EQ(run_on_sim(sim, {"-vv", path}), -1) << path;
        EXPECT_EQ(sim.out_text(), std::string("finding duplicates under ") + path + ":\n\n" +
                                      "vemo: directory " + path + " does not exist\n" + usage)
            << path;
        expect_state_unchanged();
    }
}

TEST_F(roots_sim, a_bare_drive_stands_for_its_current_directory) {
    ASSERT_EQ(run_on_sim(sim, {"-ms", "d:"}), 0);
    // F.TXT comes before PLAIN.TXT because the name decides ahead of the directory. SECRET.TXT and
    // CACHE\F.TXT are one byte long too, but hidden, and are left out.
    EXPECT_EQ(sim.out_text(), "files of length 1 found:\n\tD:\\HOME\\SUB\\F.TXT\n\tD:\\HOME\\PLAIN.TXT\n\n");
    expect_state_unchanged();
}

TEST_F(roots_sim, a_root_is_walked_although_its_status_query_fails) {
    // Makes sure the case is the one meant: search_root must accept a path that exists but has no
    // status to test for a directory.
    ASSERT_FALSE(sim.query_status("C:\\").has_value());
    ASSERT_EQ(run_on_sim(sim, {"-ms", "C:\\", "d:\\home\\sub"}), 0);
    EXPECT_EQ(sim.out_text(), "files of length 1 found:\n\tC:\\WORK\\SUB\\F.TXT\n\tD:\\HOME\\SUB\\F.TXT\n\n");
}

TEST_F(roots_sim, a_hidden_directory_named_as_a_path_is_walked) {
    ASSERT_EQ(run_on_sim(sim, {"-ms", "D:\\HOME\\CACHE", "SUB"}), 0);
    // C: is listed first though it was given last: the names are equal, so the directory paths
    // settle the order, not the arguments.
    EXPECT_EQ(sim.out_text(), "files of length 1 found:\n\tC:\\WORK\\SUB\\F.TXT\n\tD:\\HOME\\CACHE\\F.TXT\n\n");
}

TEST_F(roots_sim, paths_that_are_not_directories_end_the_run) {
    struct failing_case {
        const char* path;
        const char* message;
    } cases[] = {
        {"MISSING", "vemo: directory MISSING does not exist\n"},
        {"D:\\HOME\\PLAIN.TXT", "vemo: directory D:\\HOME\\PLAIN.TXT does not exist\n"},
        {"d:\\home\\secret.txt", "vemo: directory d:\\home\\secret.txt does not exist\n"},
        {"Q:\\DATA", "vemo: directory Q:\\DATA does not exist\n"},
        {"q:", "drive 'q' is not accessable\n"},
        {"Z:", "drive 'Z' is not accessable\n"},
    };
    for (const auto& c : cases) {
        sim.clear_output();
        EXPECT_EQ(run_on_sim(sim, {c.path}), -1) << c.path;
        EXPECT_EQ(sim.out_text(), c.message + usage_text()) << c.path;
        expect_state_unchanged();
    }
}

TEST(roots, a_drive_letter_without_a_disk_is_reported_not_walked_in_its_place) {
    dos_sim sim('E');
    // Equal files on the current drive, which would be reported as duplicates if the walk went on
    // there.
    sim.add_file("C:\\ONE\\A.TXT", "1");
    sim.add_file("C:\\TWO\\A.TXT", "1");
    sim.remove_drive('D');
    EXPECT_EQ(run_on_sim(sim, {"D:"}), -1);
    EXPECT_EQ(sim.out_text(), "drive 'D' is not accessable\n" + test::usage_text());
    EXPECT_EQ(sim.current_dir(), "C:\\");
}

}  // namespace
}  // namespace vemo
