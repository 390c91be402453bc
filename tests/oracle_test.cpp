// The fast order, group scan, delete menus and content matching against
// their straightforward forms: random trees must give the same output, the
// same statistics and the same files left, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim_tree.h"

namespace vemo::test {
namespace {

bool is_interactive(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "-i") return true;
    }
    return false;
}

// Answer lines of every kind: none, single entries, ranges, whole menus,
// rejected lines that bring the menu back, an over-long line, and input
// that ends without a final line feed.
std::string random_answers(chooser& choices) {
    static const std::string over_long = std::string(60, ' ') + "1" + std::string(30, ' ') + "2";
    static const std::vector<std::string> lines = {"",     "1",      "2",  "1-2", "2,3",    "3 1",
                                                   "1-20", "19,20",  "0",  "3-1", "x",      " ",
                                                   "21",   "1-3 ,5", "2-", "1;2", over_long};
    std::string text;
    for (std::size_t n = choices.pick(9); n > 0; --n) text += pick_from(choices, lines) + "\n";
    if (choices.pick(4) == 0) text += "2";
    return text;
}

// What the runs covered, so that the comparison is known not to be vacuous.
struct coverage {
    int member_lines = 0;
    int open_failures = 0;
    int content_groups = 0;
    int deletions = 0;
    int cut_menus = 0;
    int fatal_exits = 0;
    int aliased_listings = 0;

    void note(const run_outcome& r, const tree_spec& t) {
        member_lines += r.out.find('\t') != std::string::npos;
        open_failures += r.out.find("file compare failed to open both files") != std::string::npos;
        content_groups += r.out.find("files with matching contents") != std::string::npos;
        deletions += r.files_left.size() < t.files.size();
        cut_menus +=
            r.out.find("20)") != std::string::npos && r.out.find("21)") == std::string::npos;
        fatal_exits += r.status != 0;
        // Every alias of the trees is named L, and no other directory is.
        aliased_listings += r.out.find("\\L") != std::string::npos;
    }
};

// Runs args on both sides; false (after reporting) when they differ.
bool same_both_ways(const tree_spec& t, const std::vector<std::string>& args,
                    const std::string& answers, const std::string& label, coverage& seen) {
    const paired_runs r = run_both_ways(t, args, answers);
    seen.note(r.program, t);
    if (r.agree()) return true;
    ADD_FAILURE() << label << ": " << r.describe() << "tree:\n" << describe_tree(t);
    return false;
}

// Each tree runs every STRIDE-th combination, shifted by its seed, so the
// seeds together cover every combination many times over.
constexpr std::size_t STRIDE = 24;
constexpr std::uint32_t FIRST_SEED = 1;
constexpr std::uint32_t LAST_SEED = 320;

// Runs the trees make draws from seeds first..last, each under its share
// of the combinations; false at the first difference (reported).
bool seeds_agree(std::uint32_t first, std::uint32_t last, tree_spec (*make)(chooser&),
                 const std::string& label, coverage& seen) {
    const auto combos = option_combinations();
    for (std::uint32_t seed = first; seed <= last; ++seed) {
        seeded_chooser choices(seed);
        const tree_spec t = make(choices);
        for (std::size_t c = seed % STRIDE; c < combos.size(); c += STRIDE) {
            const std::string answers = is_interactive(combos[c]) ? random_answers(choices) : "";
            if (!same_both_ways(t, combos[c], answers, label + "seed " + std::to_string(seed), seen))
                return false;
        }
    }
    return true;
}

TEST(oracle, random_trees_give_the_reference_output) {
    coverage seen;
    if (!seeds_agree(FIRST_SEED, LAST_SEED, random_tree, "", seen)) return;
    EXPECT_GT(seen.member_lines, 0);
    EXPECT_GT(seen.open_failures, 0);
    EXPECT_GT(seen.content_groups, 0);
    EXPECT_GT(seen.deletions, 0);
    EXPECT_GT(seen.fatal_exits, 0);
    EXPECT_GT(seen.aliased_listings, 0);
}

TEST(oracle, crowded_buckets_give_the_reference_output) {
    coverage seen;
    if (!seeds_agree(1, 40, crowded_tree, "crowded, ", seen)) return;
    EXPECT_GT(seen.content_groups, 0);
    EXPECT_GT(seen.open_failures, 0);
}

TEST(oracle, large_group_menus_give_the_reference_output) {
    const tree_spec t = large_group_tree();
    const auto combos = option_combinations();
    coverage seen;
    seeded_chooser choices(2024);
    for (std::size_t c = 0; c < combos.size(); c += 2) {
        const std::string answers = is_interactive(combos[c]) ? random_answers(choices) : "";
        if (!same_both_ways(t, combos[c], answers, "large group, combination " + std::to_string(c),
                            seen))
            return;
    }
    EXPECT_GT(seen.cut_menus, 0);
    EXPECT_GT(seen.deletions, 0);
}

}  // namespace
}  // namespace vemo::test
