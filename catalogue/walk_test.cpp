#include "catalogue/walk.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue/file_list.h"
#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

using test::run_on_sim;

std::vector<std::string> listed_paths() {
    std::vector<std::string> paths;
    for (const auto& e : file_list) paths.push_back(e.dir->path + "|" + std::string(e.name));
    return paths;
}

TEST(walk, visits_depth_first_in_directory_order_and_lists_only_plain_and_read_only_files) {
    dos_sim sim;
    sim.add_file("C:\\Z.TXT", "z");
    sim.add_dir("C:\\SUB");
    sim.add_file("C:\\SUB\\B.TXT", "b", dos_sim::default_date, dos_sim::default_time, ATTR_READ_ONLY);
    sim.add_file("C:\\SUB\\H.TXT", "h", dos_sim::default_date, dos_sim::default_time, ATTR_HIDDEN);
    sim.add_file("C:\\SUB\\S.SYS", "s", dos_sim::default_date, dos_sim::default_time, ATTR_SYSTEM);
    sim.add_dir("C:\\SUB\\HIDDEN", dos_sim::default_date, dos_sim::default_time,
                ATTR_DIRECTORY | ATTR_HIDDEN);
    sim.add_file("C:\\SUB\\HIDDEN\\IN.TXT", "i");
    sim.add_file("C:\\A.TXT", "a");
    sim.set_volume_label('C', "BACKUP");
    // Walk order is what the list holds before it is sorted.
    clear_file_list();
    forget_walked_dirs();
    set_platform(sim);
    search_dir("C:\\");
    EXPECT_EQ(listed_paths(),
              (std::vector<std::string>{"C:\\|Z.TXT", "C:\\SUB|B.TXT", "C:\\|A.TXT"}));
    for (const auto& pattern : sim.searches()) EXPECT_EQ(pattern.find("\\\\"), std::string::npos);
}

TEST(walk, very_verbose_lines_follow_their_subtrees_and_skip_the_root) {
    dos_sim sim;
    sim.add_dir("C:\\A\\B");
    sim.add_dir("C:\\A\\EMPTY");
    sim.add_file("C:\\A\\B\\F", "f");
    sim.add_dir("C:\\C");
    ASSERT_EQ(run_on_sim(sim, {"-vv", "C:\\"}), 0);
    EXPECT_EQ(sim.out_text(),
              "finding duplicates under C:\\:\n\n"
              "Searching    C:\\A\\B\n"
              "Searching    C:\\A\\EMPTY\n"
              "Searching    C:\\A\n"
              "Searching    C:\\C\n"
              "\n"
              "Total # of files = 1\n"
              "Total bytes in files = 1\n\n"
              "Total # of duplicate file names = 0\n"
              "Total # of duplicate files = 0\n"
              "Total bytes in duplicate files = 0\n");
}

TEST(walk, a_directory_reached_twice_is_walked_once) {
    dos_sim sim;
    sim.add_file("C:\\DATA\\ONLY.TXT", "1");
    sim.add_alias("C:\\MOUNT", "C:\\DATA");  // the same directory under a second name
    ASSERT_EQ(run_on_sim(sim, {"-v", "C:\\", "C:\\DATA", "C:\\MOUNT"}), 0);
    EXPECT_EQ(file_list.size(), 1u);
    EXPECT_EQ(sim.out_text().find("found in directories"), std::string::npos);
}

// However many threads read the tree, the first name the walk meets for a
// directory is the one its files are listed under, and the order of the
// list and of the very verbose lines is that of one thread.
TEST(walk, any_number_of_readers_gives_the_walk_of_one) {
    std::string expected;
    for (unsigned readers : {1u, 2u, 8u}) {
        SCOPED_TRACE(readers);
        dos_sim sim;
        sim.set_worker_threads(readers);
        sim.add_file("C:\\A\\ONE.TXT", "1");
        sim.add_dir("C:\\B\\DEEP\\DEEPER");
        sim.add_file("C:\\B\\DEEP\\DEEPER\\TWO.TXT", "2");
        sim.add_file("C:\\B\\THREE.TXT", "3");
        for (int k = 0; k < 12; ++k) sim.add_file("C:\\C\\D" + std::to_string(k) + "\\F.TXT", "f");
        sim.add_alias("C:\\A\\LINK", "C:\\B");  // met before B itself
        ASSERT_EQ(run_on_sim(sim, {"-vv", "-ms", "C:\\"}), 0);
        const std::string out = sim.out_text();
        EXPECT_NE(out.find("C:\\A\\LINK\\THREE.TXT"), std::string::npos);
        EXPECT_EQ(out.find("C:\\B\\THREE.TXT"), std::string::npos);
        if (expected.empty()) expected = out;
        EXPECT_EQ(out, expected);
    }
}

// A directory that cannot be read contributes nothing and is told on
// standard error, a line each in walk order whatever the readers' count;
// standard output is what the same tree gives with those directories empty.
TEST(walk, unreadable_directories_are_told_in_walk_order_and_left_out) {
    const auto build = [](dos_sim& sim) {
        sim.add_file("C:\\A\\ONE.TXT", "1");
        sim.add_file("C:\\A\\BAD\\LOST.TXT", "1");
        sim.add_file("C:\\A\\BAD\\DEEP\\LOST.TXT", "1");
        for (int k = 0; k < 12; ++k) sim.add_file("C:\\C\\D" + std::to_string(k) + "\\F.TXT", "f");
        sim.add_file("C:\\Z.TXT", "1");
    };
    const std::vector<std::string> bad_dirs{"C:\\A\\BAD", "C:\\C\\D3", "C:\\C\\D7"};
    dos_sim intact;
    build(intact);
    intact.remove("C:\\A\\BAD\\DEEP");
    intact.remove("C:\\A\\BAD\\LOST.TXT");
    intact.remove("C:\\C\\D3\\F.TXT");
    intact.remove("C:\\C\\D7\\F.TXT");
    ASSERT_EQ(run_on_sim(intact, {"-vv", "C:\\"}), 0);
    ASSERT_EQ(intact.err_text(), "");
    for (unsigned readers : {1u, 2u, 8u}) {
        SCOPED_TRACE(readers);
        dos_sim sim;
        sim.set_worker_threads(readers);
        build(sim);
        for (const std::string& bad : bad_dirs) sim.fail_list(bad);
        ASSERT_EQ(run_on_sim(sim, {"-vv", "C:\\"}), 0);
        EXPECT_EQ(sim.err_text(),
                  "vemo: cannot read directory C:\\A\\BAD: Sector not found\n"
                  "vemo: cannot read directory C:\\C\\D3: Sector not found\n"
                  "vemo: cannot read directory C:\\C\\D7: Sector not found\n");
        EXPECT_EQ(sim.out_text(), intact.out_text());
    }
}

// Only a directory walked for the first time is read or reported: a second
// name for it, or a root named again, adds no line.
// The line names the directory as the walk first meets it.
TEST(walk, an_unreadable_directory_reached_again_is_told_once) {
    struct {
        std::vector<std::string> args;
        const char* told;
    } cases[] = {
        {{"C:\\DATA", "C:\\DATA", "C:\\MOUNT", "C:\\"}, "C:\\DATA"},
        {{"C:\\"}, "C:\\DATA"},
        {{"C:\\MOUNT", "C:\\"}, "C:\\MOUNT"},
    };
    for (const auto& c : cases) {
        for (unsigned readers : {1u, 8u}) {
            SCOPED_TRACE(c.told + std::string(" first, readers ") + std::to_string(readers));
            dos_sim sim;
            sim.set_worker_threads(readers);
            sim.add_file("C:\\DATA\\ONLY.TXT", "1");
            for (int k = 0; k < 8; ++k) sim.add_dir("C:\\DATA" + std::to_string(k));
            sim.add_alias("C:\\MOUNT", "C:\\DATA");
            sim.fail_list("C:\\DATA");
            ASSERT_EQ(run_on_sim(sim, c.args), 0);
            EXPECT_EQ(sim.err_text(),
                      "vemo: cannot read directory " + std::string(c.told) + ": Sector not found\n");
            EXPECT_EQ(sim.out_text(), "");
        }
    }
}

// Files of the walk's readers on 65,537 devices end the run as one
// reader's would: with the message for too many devices.
TEST(walk, files_on_more_devices_than_an_entry_tells_apart_end_the_run) {
    for (unsigned readers : {1u, 4u}) {
        SCOPED_TRACE(readers);
        dos_sim sim;
        sim.set_worker_threads(readers);
        std::uint64_t device = 1000;
        for (int d = 0; d < 256; ++d) {
            for (int f = 0; f < 256; ++f) {
                const std::string path = "C:\\D" + std::to_string(d) + "\\F" + std::to_string(f);
                sim.add_file(path, "x");
                sim.set_device(path, device++);
            }
        }
        sim.add_file("C:\\LAST", "x");
        sim.set_device("C:\\LAST", device);
        EXPECT_EQ(run_on_sim(sim, {"C:\\"}), -1);
        EXPECT_EQ(sim.out_text(), "add_file_to_list: more than 65536 devices\n");
    }
}

TEST(walk, two_drives_feed_one_list) {
    dos_sim sim('D');
    sim.add_file("C:\\DOCS\\README.TXT", "same");
    sim.add_file("D:\\OLD\\README.TXT", "same");
    ASSERT_EQ(run_on_sim(sim, {"D:\\", "C:\\"}), 0);
    EXPECT_EQ(sim.out_text(),
              "file README.TXT found in directories:\n\tC:\\DOCS\n\tD:\\OLD\n\n");
}

// Files on either side of a subdirectory, more of them than one block of
// entries holds, and a second root appended: the list holds them in the
// order one thread walks them, whatever the readers' count.
TEST(walk, files_around_subdirectories_under_two_roots_keep_walk_order) {
    for (unsigned readers : {1u, 2u, 8u}) {
        SCOPED_TRACE(readers);
        dos_sim sim;
        sim.set_worker_threads(readers);
        std::vector<std::string> expected;
        const auto add = [&](const std::string& dir, const std::string& name) {
            sim.add_file(dir + "\\" + name, "x");
            expected.push_back(dir + "|" + name);
        };
        for (const char* root : {"C:\\X", "C:\\Y"}) {
            for (int d = 0; d < 8; ++d) {
                const std::string dir = std::string(root) + "\\D" + std::to_string(d);
                for (int f = 0; f < 100; ++f) add(dir, "A" + std::to_string(f) + ".TXT");
                for (int f = 0; f < 300; ++f) add(dir + "\\M", "F" + std::to_string(f) + ".TXT");
                sim.add_dir(dir + "\\EMPTY");
                for (int f = 0; f < 100; ++f) add(dir, "Z" + std::to_string(f) + ".TXT");
            }
        }
        clear_file_list();
        forget_walked_dirs();
        set_platform(sim);
        search_dir("C:\\X");
        search_dir("C:\\Y");
        EXPECT_EQ(listed_paths(), expected);
    }
}


// On a device that numbers a directory anew once it forgets it, a directory
// is still the one listed and walked once: renumbered between its parent's
// listing and its entry, between the walk and a read of its files, or
// between two roots that both reach it. The run is the one the same tree
// gives when nothing is renumbered.
TEST(walk, directories_renumbered_on_a_share_are_walked_once_and_reached_again) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* listed;  // renumbered just after this directory is listed
        std::vector<std::string> renumbered;
    } cases[] = {
        {"between listing and entry", {"C:\\"}, "C:\\", {"C:\\A", "C:\\B"}},
        {"deeper, between listing and entry", {"C:\\"}, "C:\\A", {"C:\\A\\DEEP"}},
        {"between the walk and reading its files", {"-mc", "C:\\"}, "C:\\B", {"C:\\A", "C:\\B", "C:\\A\\DEEP"}},
        {"between two roots", {"C:\\", "C:\\A"}, "C:\\B", {"C:\\A", "C:\\A\\DEEP"}},
        {"between a root named twice", {"-mc", "C:\\A", "C:\\A"}, "C:\\A\\DEEP", {"C:\\A", "C:\\A\\DEEP"}},
    };
    const auto build = [](dos_sim& sim) {
        sim.add_file("C:\\A\\ONE.TXT", "same");
        sim.add_file("C:\\A\\DEEP\\ONE.TXT", "same");
        sim.add_file("C:\\B\\ONE.TXT", "same");
        sim.set_untrusted_device(2);  // drive C's
    };
    for (const auto& c : cases) {
        for (unsigned readers : {1u, 8u}) {
            SCOPED_TRACE(c.name + std::string(", readers ") + std::to_string(readers));
            dos_sim intact;
            build(intact);
            intact.set_worker_threads(readers);
            const int intact_status = run_on_sim(intact, c.args);
            dos_sim sim;
            build(sim);
            sim.set_worker_threads(readers);
            sim.on_list(c.listed, [&] {
                for (const std::string& dir : c.renumbered) sim.renumber(dir);
            });
            EXPECT_EQ(run_on_sim(sim, c.args), intact_status);
            EXPECT_EQ(sim.err_text(), "");
            EXPECT_EQ(sim.out_text(), intact.out_text());
            EXPECT_NE(intact.out_text().find("C:\\A\\DEEP"), std::string::npos);
        }
    }
}

// A directory listed whose name leads to another directory once it is
// entered, or when it is reached again to read a file of it, is told as
// changed on any device; one that is gone, as not found.
TEST(walk, a_directory_replaced_or_removed_after_its_listing_is_told_as_such) {
    struct {
        const char* name;
        std::vector<std::string> args;
        const char* listed;
        bool remove_only;
        const char* told;
    } cases[] = {
        {"replaced before its entry", {"C:\\"}, "C:\\", false,
         "vemo: cannot read directory C:\\A: Directory changed while vemo ran\n"},
        {"removed before its entry", {"C:\\"}, "C:\\", true,
         "vemo: cannot read directory C:\\A: Path not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dos_sim sim;
        sim.add_file("C:\\A\\ONE.TXT", "same");
        sim.add_file("C:\\B\\ONE.TXT", "same");
        sim.on_list(c.listed, [&] {
            sim.remove("C:\\A");
            if (!c.remove_only) sim.add_file("C:\\A\\ONE.TXT", "same");
        });
        ASSERT_EQ(run_on_sim(sim, c.args), 0);
        EXPECT_EQ(sim.err_text(), c.told);
    }
}
// An excluded directory is never entered nor listed: here it is removed
// as soon as its parent has been listed, and fails every listing, so that
// either would be told on standard error. An excluded file is not listed,
// nor counted. Names and paths below the root are matched, in any case
// and with either separator, as on DOS.
TEST(walk, excluded_directories_are_never_entered_and_excluded_files_never_listed) {
    const auto build = [](dos_sim& sim) {
        sim.add_file("C:\\A\\ONE.TXT", "1");
        sim.add_file("C:\\A\\ONE.TMP", "1");
        sim.add_file("C:\\A\\BUILD\\ONE.TXT", "1");
        sim.add_file("C:\\B\\BUILD\\ONE.TXT", "1");
        for (int k = 0; k < 12; ++k) sim.add_file("C:\\C\\D" + std::to_string(k) + "\\ONE.TXT", "1");
        sim.add_file("C:\\C\\D3\\E\\ONE.TXT", "1");
        sim.add_file("C:\\ONE.TXT", "1");
    };
    const std::vector<std::string> excluded{"C:\\A\\BUILD", "C:\\B\\BUILD", "C:\\C\\D3", "C:\\C\\D7"};
    dos_sim intact;
    build(intact);
    for (const std::string& dir : excluded) intact.remove(dir);
    intact.remove("C:\\A\\ONE.TMP");
    ASSERT_EQ(run_on_sim(intact, {"-vv", "C:\\"}), 0);
    ASSERT_EQ(intact.err_text(), "");
    for (unsigned readers : {1u, 2u, 8u}) {
        SCOPED_TRACE(readers);
        dos_sim sim;
        sim.set_worker_threads(readers);
        build(sim);
        for (const std::string& dir : excluded) sim.fail_list(dir);
        for (const char* parent : {"C:\\A", "C:\\B", "C:\\C"}) {
            sim.on_list(parent, [&sim, &excluded, parent] {
                for (const std::string& dir : excluded) {
                    if (dir.substr(0, dir.rfind('\\')) == parent) sim.remove(dir);
                }
            });
        }
        ASSERT_EQ(run_on_sim(sim, {"--exclude=build", "--exclude=*.tmp", "--exclude=C\\d3", "--exclude=c/D7",
                                   "-vv", "C:\\"}),
                  0);
        EXPECT_EQ(sim.err_text(), "");
        EXPECT_EQ(sim.out_text(), intact.out_text());
        for (const std::string& search : sim.searches()) {
            for (const std::string& dir : excluded) EXPECT_NE(search.rfind(dir + "\\", 0), 0u) << search;
        }
    }
}

// The bounds are inclusive: a file of either bound's size is listed, one
// a byte past it is not.
TEST(walk, files_outside_the_size_bounds_are_not_listed) {
    struct {
        std::vector<std::string> bounds;
        std::vector<std::int64_t> listed;
    } cases[] = {
        {{"--min-size=100"}, {100, 101, 200}},
        {{"--max-size=100"}, {0, 99, 100}},
        {{"--min-size=100", "--max-size=100"}, {100}},
        {{"--min-size=101", "--max-size=199"}, {101}},
        {{"--min-size=1K", "--max-size=1K"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds.back());
        dos_sim sim;
        for (std::int64_t size : {0, 99, 100, 101, 200}) {
            sim.add_sized_file("C:\\S\\F" + std::to_string(size) + ".DAT", size);
        }
        std::vector<std::string> args = c.bounds;
        args.push_back("C:\\");
        ASSERT_EQ(run_on_sim(sim, args), 0);
        std::vector<std::int64_t> sizes;
        for (const auto& e : file_list) sizes.push_back(e.size);
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, c.listed);
    }
}

// A directory on another file system than its root's is not entered (here
// it is removed once its parent is listed, which entering would tell);
// named as a root itself, it is walked, its own device being its root's.
TEST(walk, one_file_system_enters_no_directory_on_another_device) {
    for (unsigned readers : {1u, 8u}) {
        SCOPED_TRACE(readers);
        dos_sim sim('D');
        sim.set_worker_threads(readers);
        sim.add_file("C:\\MNT\\INNER\\F.TXT", "f");
        sim.add_file("C:\\MNT\\G.TXT", "g");
        sim.add_file("C:\\HOME\\F.TXT", "f");
        sim.add_file("D:\\G.TXT", "g");
        sim.mount_device("C:\\MNT", 40);
        sim.on_list("C:\\", [&sim] { sim.remove("C:\\MNT\\INNER"); });
        ASSERT_EQ(run_on_sim(sim, {"--one-file-system", "C:\\", "D:\\"}), 0);
        EXPECT_EQ(sim.err_text(), "");
        EXPECT_EQ(listed_paths(), (std::vector<std::string>{"C:\\HOME|F.TXT", "D:\\|G.TXT"}));
        EXPECT_EQ(sim.searches(), (std::vector<std::string>{"C:\\*.*", "C:\\HOME\\*.*", "D:\\*.*"}));

        dos_sim mounted('C');
        mounted.set_worker_threads(readers);
        mounted.add_file("C:\\MNT\\INNER\\F.TXT", "f");
        mounted.add_file("C:\\MNT\\G.TXT", "g");
        mounted.mount_device("C:\\MNT", 40);
        ASSERT_EQ(run_on_sim(mounted, {"--one-file-system", "C:\\MNT"}), 0);
        EXPECT_EQ(listed_paths(), (std::vector<std::string>{"C:\\MNT\\INNER|F.TXT", "C:\\MNT|G.TXT"}));
    }
}

}  // namespace
}  // namespace vemo
