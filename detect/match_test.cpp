// The rule that keeps a file from being its own duplicate: one identity
// listed under two names, unless the file had both names at once (a hard
// link). Run through the whole program on a simulated machine.
#include "detect/match.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/file_list.h"
#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

const std::string PROMPT = "\nEnter list of files to delete (hit CR for none)\n";

TEST(seen_twice, one_identity_under_two_names_is_one_file_unless_both_are_links) {
    struct seen_case {
        const char* what;
        std::function<void(dos_sim&)> make;
        std::vector<std::string> roots;
        std::string out;    // the menu offered, if any
        std::vector<std::string> kept;  // names that must still exist after "2"
    } cases[] = {
        // Listed in A with one link, in B with two: one file all the same.
        {"moved and given a second name between two listings",
         [](dos_sim& sim) {
             sim.add_file("C:\\T\\A\\X.TXT", "only copy");
             sim.add_dir("C:\\T\\B");
             sim.add_dir("C:\\OUT");
             sim.on_list("C:\\T\\A", [&sim] {
                 sim.move("C:\\T\\A\\X.TXT", "C:\\T\\B\\X.TXT");
                 sim.add_link("C:\\OUT\\X.TXT", "C:\\T\\B\\X.TXT");
             });
         },
         {"C:\\T"}, "", {"C:\\T\\B\\X.TXT"}},
        // Each drive numbers its files from 1: the numbers meet, the files
        // are two.
        {"two files on two devices with one inode number",
         [](dos_sim& sim) {
             sim.add_file("C:\\T\\X.TXT", "copy");
             sim.add_file("D:\\T\\X.TXT", "copy");
             ASSERT_EQ(sim.identity("C:\\T\\X.TXT").inode, sim.identity("D:\\T\\X.TXT").inode);
         },
         {"C:\\T", "D:\\T"}, "file X.TXT found in directories:\n1)\tC:\\T\n2)\tD:\\T\n" + PROMPT + "\n", {"C:\\T\\X.TXT"}},
        // Both names listed as links: two names the user may each delete.
        {"two names of a hard-linked file",
         [](dos_sim& sim) {
             sim.add_file("C:\\T\\A\\X.TXT", "linked");
             sim.add_link("C:\\T\\B\\X.TXT", "C:\\T\\A\\X.TXT");
         },
         {"C:\\T"}, "file X.TXT found in directories:\n1)\tC:\\T\\A\n2)\tC:\\T\\B\n" + PROMPT + "\n", {"C:\\T\\A\\X.TXT"}},
    };
    for (const seen_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim('D');
        c.make(sim);
        std::vector<std::string> args = {"-i"};
        args.insert(args.end(), c.roots.begin(), c.roots.end());
        sim.set_input("2\n");
        EXPECT_EQ(test::run_on_sim(sim, args), 0);
        // Two names listed in every case, so the rule had a pair to judge.
        EXPECT_EQ(file_list.size(), 2u);
        EXPECT_EQ(sim.out_text(), c.out);
        for (const std::string& name : c.kept) EXPECT_TRUE(sim.exists(name)) << name;
    }
}

}  // namespace
}  // namespace vemo
