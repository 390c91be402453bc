// The actions on every group, run through the whole program on a simulated
// machine that changes files between the listing and the action.
#include "report/group_action.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

const std::string A1 = "C:\\D1\\A.TXT", A2 = "C:\\D2\\A.TXT";
const std::string B1 = "C:\\D1\\B.TXT", B2 = "C:\\D2\\B.TXT", B3 = "C:\\D3\\B.TXT";

// Group A (two copies) comes first in the list, group B (three) after it;
// the first delete of the run is A2's, the moment to change B behind the
// program's back.
void add_groups(dos_sim& sim) {
    sim.add_file(A1, "aaaa");
    sim.add_file(A2, "aaaa");
    for (const std::string& b : {B1, B2, B3}) sim.add_file(b, "bbbbbb");
}

// Must follow note_skipped's wording to the letter, as the tests compare the whole error text.
std::string kept_line(const std::string& path, const char* reason) {
    return "vemo: " + path + ": kept: " + reason + "\n";
}

// Each case lets group A finish, alters one file of group B, and then checks both output streams
// and which of B's files remain.
TEST(group_action, files_changed_since_listed_are_left_and_reported) {
    struct stale_case {
        const char* what;
        std::function<void(dos_sim&)> after_first_delete;
        std::string out;  // after A2's line
        std::string err;
        std::vector<std::string> left;  // B's files that stay, with their bytes
    };
    // One line a member: once the keeper is found changed, act_on_members leaves every later
    // member for that same reason.
    const std::string keeper_changed =
        kept_line(B2, "the kept file changed") + kept_line(B3, "the kept file changed");
    // A change that shows in a file's status is reported as changed. The rewrites with times
    // restored keep the six-byte length as well, so the status checks pass and the byte comparison
    // has to catch them, hence "unlike the kept file". A member made read-only here was listed
    // without that attribute, so it is reported as changed, not as read-only.
    const stale_case cases[] = {
        {"keeper rewritten", [](dos_sim& s) { s.set_contents(B1, "BBBBBB"); }, "", keeper_changed, {B1, B2, B3}},
        {"keeper rewritten, times kept",
         [](dos_sim& s) { s.rewrite_behind_cache(B1, "BBBBBB", dos_sim::times_after::all_restored); }, "",
         kept_line(B2, "unlike the kept file") + kept_line(B3, "unlike the kept file"), {B1, B2, B3}},
        {"keeper moved", [](dos_sim& s) { s.move(B1, "C:\\D1\\C.TXT"); }, "", keeper_changed, {B2, B3}},
        {"keeper replaced",
         [](dos_sim& s) {
             // The same name and bytes come back, yet the keeper no longer passes as the file
             // listed: equal contents are not enough.
             s.remove(B1);
             s.add_file(B1, "bbbbbb");
         },
         "", keeper_changed, {B1, B2, B3}},
        {"member rewritten", [](dos_sim& s) { s.set_contents(B2, "BBBBBB"); }, "Deleted " + B3 + "\n",
         kept_line(B2, "changed since listed"), {B1, B2}},
        {"member rewritten, times kept",
         [](dos_sim& s) { s.rewrite_behind_cache(B2, "BBBBBB", dos_sim::times_after::all_restored); },
         "Deleted " + B3 + "\n", kept_line(B2, "unlike the kept file"), {B1, B2}},
        {"member moved", [](dos_sim& s) { s.move(B2, "C:\\D2\\C.TXT"); }, "Deleted " + B3 + "\n",
         kept_line(B2, "changed since listed"), {B1}},
        {"member replaced",
         [](dos_sim& s) {
             // As with the keeper replaced, but a stale member stops just its own delete, so B3
             // still goes.
             s.remove(B2);
             s.add_file(B2, "bbbbbb");
         },
         "Deleted " + B3 + "\n", kept_line(B2, "changed since listed"), {B1, B2}},
        {"member made read-only", [](dos_sim& s) { s.set_attrib(B2, ATTR_READ_ONLY); }, "Deleted " + B3 + "\n",
         kept_line(B2, "changed since listed"), {B1, B2}},
    };
    for (const stale_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        add_groups(sim);
        sim.on_delete([&] { c.after_first_delete(sim); });
        // Files left alone do not make the run fail. Without -v no summary follows, so the output
        // can be compared whole.
        EXPECT_EQ(test::run_on_sim(sim, {"--keep=first", "-mc", "C:\\"}), 0);
        EXPECT_EQ(sim.out_text(), "Deleted " + A2 + "\n" + c.out);
        EXPECT_EQ(sim.err_text(), c.err);
        // The count and the names together pin down the exact set: with two left and B1 and B2
        // both found, B3 must be gone.
        std::size_t left = 0;
        for (const std::string& b : {B1, B2, B3}) left += sim.exists(b);
        EXPECT_EQ(left, c.left.size());
        for (const std::string& b : c.left) EXPECT_TRUE(sim.exists(b)) << b;
    }
}

TEST(group_action, a_keeper_that_changes_midway_leaves_the_rest_of_its_group) {
    dos_sim sim;
    add_groups(sim);
    // A fourth copy leaves two members after the keeper changes, which shows that the finding
    // holds to the end of the group.
    sim.add_file("C:\\D4\\B.TXT", "bbbbbb");
    // A2 goes, then B2; after B2 the keeper changes, so B3 and D4's stay.
    int deletes = 0;
    std::function<void()> watch = [&] {
        // A2's delete is the first and B2's the second, so the keeper passes its checks for B2 and
        // fails them for B3.
        if (++deletes == 2) sim.set_contents(B1, "BBBBBB");
        // Set again from inside the hook, so that the second delete is seen too.
        sim.on_delete(watch);
    };
    sim.on_delete(watch);
    EXPECT_EQ(test::run_on_sim(sim, {"--keep=first", "-mc", "C:\\"}), 0);
    EXPECT_EQ(sim.out_text(), "Deleted " + A2 + "\nDeleted " + B2 + "\n");
    EXPECT_EQ(sim.err_text(), kept_line(B3, "the kept file changed") +
                                  kept_line("C:\\D4\\B.TXT", "the kept file changed"));
    EXPECT_TRUE(sim.exists(B3));
    EXPECT_TRUE(sim.exists("C:\\D4\\B.TXT"));
}

TEST(group_action, a_failed_delete_is_reported_and_counted) {
    dos_sim sim;
    add_groups(sim);
    sim.fail_delete(B2);
    // Set before the run, so the listing already holds the attribute and the reason is "read-only"
    // instead of "changed since listed".
    sim.set_attrib(B3, ATTR_READ_ONLY);
    EXPECT_EQ(test::run_on_sim(sim, {"--keep=first", "-mc", "-v", "C:\\"}), 0);
    EXPECT_EQ(sim.err_text(), kept_line(B2, "could not be deleted") + kept_line(B3, "read-only"));
    const std::string out = sim.out_text();
    // With -v the statistics follow the action's lines; cutting at "Total" leaves those lines
    // alone.
    EXPECT_EQ(out.substr(0, out.find("Total")), "Deleted " + A2 + "\n");
    // A2's four bytes: the failed delete of B2 adds none of its six.
    EXPECT_NE(out.find("Total bytes deleted = 4\n"), std::string::npos) << out;
    // The search starts before the final newline, so it finds the one that ends the line above and
    // yields the last line. Reasons stand in the order first met, B2's before B3's.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "deleted 1 copy, 4 bytes; skipped 2: 1 could not be deleted, 1 read-only\n");
}

TEST(group_action, lost_output_ends_the_run_before_the_next_delete) {
    dos_sim sim;
    add_groups(sim);
    sim.fail_output_after(0);
    EXPECT_EQ(test::run_on_sim(sim, {"--keep=first", "-mc", "C:\\"}), -1);
    // A2 is deleted before its line is written and flushed, so one delete has happened when the
    // output fails; the run then ends before B2 is reached.
    EXPECT_EQ(sim.deletes().size(), 1u);
    EXPECT_TRUE(sim.exists(B2));
    EXPECT_TRUE(sim.exists(B3));
}

}  // namespace
}  // namespace vemo
