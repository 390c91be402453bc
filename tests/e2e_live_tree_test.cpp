// End-to-end: the built binary on a tree that changes while it runs, as a
// real disk does, and on files with several names.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/busy_loop.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

const std::string PROMPT = "\nEnter list of files to delete (hit CR for none)\n";

TEST(live_tree_e2e, a_file_moved_during_the_walk_is_never_its_own_duplicate) {
    temp_tree t;
    // The file moves between a directory met first and one met far later.
    t.file("tree/a/moving.txt", "the only copy\n");
    std::string deep = "tree/b";
    for (int level = 0; level < 40; ++level) deep += "/d";
    t.dir(deep);
    for (int k = 0; k < 200; ++k) t.file("tree/c" + std::to_string(k % 10) + "/f" + std::to_string(k), "x");
    // The runs that listed the file under both names, the race this test is
    // for: 202 files where the tree holds 201 at any moment.
    const std::string listed_twice = "Total # of files = 202\n";
    constexpr int RUNS = 300;
    int offered = 0;
    int twice = 0;
    {
        // Back and forth, as any user of the tree may move a file while vemo walks it.
        const std::string here = t.path("tree/a/moving.txt"), there = t.path(deep + "/moving.txt");
        busy_loop moving([&] {
            if (rename(here.c_str(), there.c_str()) == 0) rename(there.c_str(), here.c_str());
        });
        for (int run = 0; run < RUNS; ++run) {
            // Were the file offered as its own duplicate, either answer
            // would delete the only copy.
            run_result r = run_vemo_binary({"-v", "-i", "-mn", t.root() + "/tree"}, "2\n");
            ASSERT_EQ(r.status, 0);
            if (r.out.find("moving.txt") != std::string::npos) ++offered;
            if (r.out.find(listed_twice) != std::string::npos) ++twice;
        }
    }
    EXPECT_EQ(offered, 0) << "in " << RUNS << " runs";
    EXPECT_GT(twice, 0) << "the file was never listed twice in " << RUNS << " runs";
    EXPECT_TRUE(t.exists("tree/a/moving.txt") || t.exists(deep + "/moving.txt"));
}

// Removing one name of a file moves its change time on: the other names
// chosen are still the file listed, and go too.
TEST(live_tree_e2e, every_chosen_name_of_a_hard_linked_file_is_deleted) {
    temp_tree t;
    const std::string root = t.root() + "/tree";
    const struct {
        const char* criteria;
        std::string menu;
    } cases[] = {
        {"-mnsd", "file x.txt found in directories:\n1)\t" + root + "/a\n2)\t" + root + "/b\n3)\t" + root + "/c\n"},
        {"-mc", "files with matching contents (size = 7) found:\n1)\t" + root + "/a/x.txt\n2)\t" + root +
                    "/b/x.txt\n3)\t" + root + "/c/x.txt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criteria);
        t.file("tree/a/x.txt", "linked\n");
        for (const char* dir : {"b", "c"}) {
            t.dir(std::string("tree/") + dir);
            ASSERT_EQ(link(t.path("tree/a/x.txt").c_str(), t.path(std::string("tree/") + dir + "/x.txt").c_str()), 0);
        }
        run_result r = run_vemo_binary({"-i", c.criteria, root}, "1-3\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.menu + PROMPT + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(t.exists("tree/a/x.txt") || t.exists("tree/b/x.txt") || t.exists("tree/c/x.txt"));
    }
}

}  // namespace
}  // namespace vemo::test
