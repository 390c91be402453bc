// End-to-end: a search narrowed by --exclude, --min-size, --max-size and
// --one-file-system, through the built binary on real trees.
#include <gtest/gtest.h>

#include "tests/needs_root.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

// The group of same.txt in the directories given, as the listing shows it.
std::string group_in(const temp_tree& t, const std::vector<std::string>& dirs) {
    std::string text = "file same.txt found in directories:\n";
    for (const std::string& dir : dirs) text += "\t" + (dir.empty() ? t.root() : t.path(dir)) + "\n";
    return text + "\n";
}

// Names anywhere, paths below the root (a '*' never crossing a '/'),
// classes and escapes, with case counting as POSIX file systems count it.
TEST(scope_e2e, exclusions_match_names_and_paths_below_each_root) {
    temp_tree t;
    for (const char* dir : {"a", "Cache", "node_modules", "x/node_modules", "src/gen", "lib/src/gen",
                            "build/x86/tmp", "build/x86/keep", "build/x86/debug/tmp", "q1", "q2", "star*",
                            "stars"}) {
        t.file(std::string(dir) + "/same.txt", "same");
    }
    t.file("a/same.o", "same");
    t.file("b/same.o", "same");
    const run_result r = run_vemo_binary({"--exclude=node_modules", "--exclude=*.o", "--exclude=src/gen",
                                          "--exclude=build/*/tmp", "--exclude=q[!2]", "--exclude=star\\*",
                                          "--exclude=cache", t.root()});
    EXPECT_EQ(r.out, group_in(t, {"Cache", "a", "build/x86/debug/tmp", "build/x86/keep", "lib/src/gen", "q2",
                                  "stars"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Each root's paths start below it, however it is named.
    const run_result below = run_vemo_binary({"--exclude=x86/tmp", "--exclude=x86/keep", t.path("build"),
                                              t.path("lib/src/..//src")});
    EXPECT_EQ(below.out, "file same.txt found in directories:\n"
                         "\t" + t.path("build/x86/debug/tmp") + "\n"
                         "\t" + t.path("lib/src/gen") + "\n\n");
    EXPECT_EQ(below.status, 0);
}

TEST(scope_e2e, a_pattern_ending_in_a_lone_backslash_is_a_usage_error) {
    const std::string usage = run_vemo_binary({}).out;
    const run_result r = run_vemo_binary({"--exclude=a\\", "."});
    EXPECT_EQ(r.out, "vemo: invalid pattern 'a\\' after --exclude: the pattern ends with a lone backslash\n" + usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
}

// A directory excluded is never opened: one the user may not read gives
// no complaint, as it does when it is not excluded.
TEST(scope_e2e, an_excluded_directory_is_never_opened) {
    VEMO_SKIP_UNLESS_ROOT("runs vemo as another user, uid 65534");
    temp_tree t;
    t.file("a/same.txt", "same");
    t.file("b/same.txt", "same");
    t.file("b/locked/same.txt", "same");
    t.chmod("", 0755);
    t.chmod("b/locked", 0);
    process_setup nobody;
    nobody.as_nobody = true;
    run_result r = run_vemo_binary({t.root()}, "", nobody);
    ASSERT_EQ(r.err, "vemo: cannot read directory " + t.path("b/locked") + ": Permission denied\n");
    for (const char* exclude : {"--exclude=locked", "--exclude=b/locked", "--exclude=*ock*"}) {
        SCOPED_TRACE(exclude);
        r = run_vemo_binary({exclude, t.root()}, "", nobody);
        EXPECT_EQ(r.out, group_in(t, {"a", "b"}));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// The files left out are not counted either: the statistics are those of
// the tree without them.
TEST(scope_e2e, statistics_count_only_the_files_kept) {
    temp_tree t;
    for (const char* dir : {"a", "b", "skip"}) {
        t.file(std::string(dir) + "/same.txt", "1234");
        t.file(std::string(dir) + "/big.txt", "123456789");
        t.file(std::string(dir) + "/tiny.txt", "1");
    }
    const run_result r = run_vemo_binary({"-v", "--exclude=skip", "--min-size=2", "--max-size=4", t.root()});
    EXPECT_EQ(r.out, group_in(t, {"a", "b"}) +
                         "Total # of files = 2\n"
                         "Total bytes in files = 8\n\n"
                         "Total # of duplicate file names = 1\n"
                         "Total # of duplicate files = 2\n"
                         "Total bytes in duplicate files = 8\n\n"
                         "Average duplicate file size = 4\n"
                         "Average # of duplicates per file = 1.000000\n"
                         "Average # of duplicates per duplicate name = 2.000000\n");
    EXPECT_EQ(r.status, 0);
}

// A file system mounted inside the tree is not entered; named as a root,
// it is walked, being its own root's.
TEST(scope_e2e, one_file_system_leaves_out_a_file_system_mounted_inside) {
    VEMO_SKIP_UNLESS_ROOT("mounts a tmpfs in a mount namespace");
    temp_tree t;
    t.file("a/same.txt", "same");
    t.file("b/same.txt", "same");
    t.file("seed/same.txt", "same");
    t.dir("tree/mnt");
    t.file("tree/same.txt", "same");
    process_setup mounted;
    mounted.tmpfs_mounts = {{t.path("seed"), t.path("tree/mnt")}};

    run_result r = run_vemo_binary({t.path("tree")}, "", mounted);
    ASSERT_EQ(r.out, group_in(t, {"tree", "tree/mnt"}));
    r = run_vemo_binary({"--one-file-system", t.path("tree"), t.path("a")}, "", mounted);
    EXPECT_EQ(r.out, group_in(t, {"a", "tree"}));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    r = run_vemo_binary({"--one-file-system", t.path("tree/mnt"), t.path("b")}, "", mounted);
    EXPECT_EQ(r.out, group_in(t, {"b", "tree/mnt"}));
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vemo::test
