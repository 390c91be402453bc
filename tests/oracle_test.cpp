// The fast order, group scan, delete menus and content matching against
// their straightforward forms: random trees must give the same output, the
// same statistics and the same files left, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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

// The seeds from 1 on, in shards that run apart.
constexpr std::uint32_t SEEDS_PER_SHARD = 64;

class random_trees : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(random_trees, give_the_reference_output) {
    coverage seen;
    const std::uint32_t first = GetParam() * SEEDS_PER_SHARD + 1;
    if (!seeds_agree(first, first + SEEDS_PER_SHARD - 1, random_tree, "", seen)) return;
    EXPECT_GT(seen.member_lines, 0);
    EXPECT_GT(seen.open_failures, 0);
    EXPECT_GT(seen.content_groups, 0);
    EXPECT_GT(seen.deletions, 0);
    EXPECT_GT(seen.fatal_exits, 0);
    EXPECT_GT(seen.aliased_listings, 0);
}

INSTANTIATE_TEST_SUITE_P(oracle, random_trees, ::testing::Range<std::uint32_t>(0, 5));

TEST(oracle, crowded_buckets_give_the_reference_output) {
    coverage seen;
    if (!seeds_agree(1, 40, crowded_tree, "crowded, ", seen)) return;
    EXPECT_GT(seen.content_groups, 0);
    EXPECT_GT(seen.open_failures, 0);
}

TEST(oracle, large_classes_give_the_reference_output) {
    coverage seen;
    if (!seeds_agree(1, 48, large_class_tree, "large class, ", seen)) return;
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

// The criteria letters of a combination ("cdns" for -ma, "dns" without -m)
// and its sort key's letter.
std::string criteria_of(const std::vector<std::string>& args) {
    if (!args[0].starts_with("-m")) return "dns";
    return args[0] == "-ma" ? "cdns" : args[0].substr(2);
}

char sort_letter_of(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a.starts_with("-s")) return a[2];
    }
    return 'n';
}

// Combinations whose straightforward scan ends at the sort key's next value,
// a criterion, and compares contents only with a name or size to match too:
// on trees of thousands of files the others take the reference far longer
// than the program, and hold no path of the sort the rest do not.
std::vector<std::vector<std::string>> bounded_combinations() {
    std::vector<std::vector<std::string>> bounded;
    for (const auto& args : option_combinations()) {
        const std::string m = criteria_of(args);
        const bool scan_ends = m.find(sort_letter_of(args)) != std::string::npos;
        const bool contents_narrowed =
            m.find('c') == std::string::npos || m.find_first_of("ns") != std::string::npos;
        if (scan_ends && contents_narrowed) bounded.push_back(args);
    }
    return bounded;
}

// Which of the sort's fast paths the program's runs took.
struct sort_coverage {
    int runs = 0;
    int dealt = 0;
    int threaded = 0;
};

// As seeds_agree, counting the runs whose sort dealt by radix or ran on
// several threads.
bool sizable_seeds_agree(std::uint32_t first, std::uint32_t last, bool huge, std::size_t stride,
                         sort_coverage& sorted) {
    const auto combos = bounded_combinations();
    for (std::uint32_t seed = first; seed <= last; ++seed) {
        seeded_chooser choices(seed);
        tree_spec t = sizable_tree(choices, huge);
        // Threaded sorting needs more than one reader; small trees take
        // either.
        t.readers = huge || choices.pick(2) == 0 ? 4 : 1;
        for (std::size_t c = seed % stride; c < combos.size(); c += stride) {
            const std::string answers = is_interactive(combos[c]) ? random_answers(choices) : "";
            const paired_runs r = run_both_ways(t, combos[c], answers);
            ++sorted.runs;
            sorted.dealt += r.program.sorted.radix_deals > 0;
            sorted.threaded += r.program.sorted.parallel_sorts > 0;
            if (!r.agree()) {
                ADD_FAILURE() << (huge ? "huge, " : "sizable, ") << "seed " << seed << ": " << r.describe()
                              << "tree of " << t.files.size() << " files";
                return false;
            }
        }
    }
    return true;
}

class sizable_trees : public ::testing::TestWithParam<std::uint32_t> {};

// Hundreds to thousands of files: every sort deals by radix.
TEST_P(sizable_trees, give_the_reference_output) {
    sort_coverage sorted;
    const std::uint32_t first = 1000 + GetParam() * 10;
    if (!sizable_seeds_agree(first, first + 9, false, 60, sorted)) return;
    EXPECT_GT(sorted.runs, 0);
    EXPECT_EQ(sorted.dealt, sorted.runs);
}

INSTANTIATE_TEST_SUITE_P(oracle, sizable_trees, ::testing::Range<std::uint32_t>(0, 4));

// Enough files that the sort splits them among its threads.
TEST(oracle, huge_trees_give_the_reference_output) {
    sort_coverage sorted;
    if (!sizable_seeds_agree(1, 2, true, 150, sorted)) return;
    EXPECT_GT(sorted.runs, 0);
    EXPECT_EQ(sorted.dealt, sorted.runs);
    EXPECT_EQ(sorted.threaded, sorted.runs);
}

// One way of setting the program up, apart from its command line.
struct program_setting {
    unsigned readers;
    name_compaction compaction;
    matcher_sizes sizes;
};

// One reader and several, names compacted and not, and reads in blocks
// far smaller than the files (no class held in memory) or larger than any
// (every class held), and rounds of the first block's size with two files
// held open (the rest opened again each round) or one block for all.
std::vector<program_setting> program_settings() {
    const matcher_sizes small{64, 256, 128, 1};
    const matcher_sizes reopened{64, 256, 1024, 1, 256, 2};
    const matcher_sizes one_block{16, 256, 1 << 20, 1, 1 << 30, 1000};
    const matcher_sizes large{1 << 16, 1 << 17, 1 << 17, 1 << 26};
    std::vector<program_setting> all;
    for (unsigned readers : {1u, 4u}) {
        for (name_compaction compaction : {name_compaction::never, name_compaction::always}) {
            for (const matcher_sizes& sizes : {small, reopened, one_block, matcher_sizes{}, large}) {
                all.push_back({readers, compaction, sizes});
            }
        }
    }
    return all;
}

// A tree for the settings to agree on, and the combinations it runs.
struct settings_case {
    const char* label;
    tree_spec (*make)(chooser&);
    std::uint32_t seed;
    bool bounded;  // only combinations whose scan stays short
};

// For the test's name in listings.
void PrintTo(const settings_case& c, std::ostream* os) { *os << c.label << " tree, seed " << c.seed; }

tree_spec sizable_tree_of(chooser& choices) { return sizable_tree(choices); }

class settings_of_one_tree : public ::testing::TestWithParam<settings_case> {};

// Every setting gives the reference's output, and so each the others'.
TEST_P(settings_of_one_tree, give_the_reference_output) {
    const settings_case& tc = GetParam();
    seeded_chooser choices(tc.seed);
    tree_spec t = tc.make(choices);
    // Memory is plentiful: how much a setting asks for is its own affair.
    t.allocation_limit = 0;
    const auto combos = tc.bounded ? bounded_combinations() : option_combinations();
    const auto settings = program_settings();
    int runs = 0;
    for (std::size_t c = tc.seed % 29; c < combos.size(); c += 29) {
        std::vector<std::string> args = combos[c];
        args.insert(args.end(), t.roots.begin(), t.roots.end());
        const std::string answers = is_interactive(args) ? random_answers(choices) : "";
        const run_outcome reference = run_straightforward(t, args, answers);
        for (const program_setting& setting : settings) {
            tree_spec set = t;
            set.readers = setting.readers;
            set.compaction = setting.compaction;
            set.sizes = setting.sizes;
            const run_outcome program = run_program(set, args, answers);
            ++runs;
            if (same_outcome(program, reference)) continue;
            paired_runs r{args, answers, program, reference};
            ADD_FAILURE() << tc.label << ": " << r.describe() << "tree:\n" << describe_tree(set);
            return;
        }
    }
    EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(oracle, settings_of_one_tree,
                         ::testing::Values(settings_case{"sizable", sizable_tree_of, 7, true},
                                           settings_case{"sizable", sizable_tree_of, 8, true},
                                           settings_case{"crowded", crowded_tree, 3, false},
                                           settings_case{"crowded", crowded_tree, 4, false},
                                           settings_case{"random", random_tree, 5, false},
                                           settings_case{"large_class", large_class_tree, 2, false},
                                           settings_case{"large_class", large_class_tree, 3, false}),
                         [](const ::testing::TestParamInfo<settings_case>& info) {
                             return std::string(info.param.label) + "_" + std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace vemo::test
