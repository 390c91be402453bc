// Random simulated trees, and runs of the program and of the reference on
// fresh copies of one. The oracle test draws its choices from a seeded
// generator, the fuzz targets from their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "catalogue/file_list.h"
#include "detect/content_cache.h"
#include "platform/dos_sim.h"

namespace vemo::test {

// Where the choices that shape a tree come from.
class chooser {
public:
    virtual ~chooser() = default;
    // A number below n, which is at least 1.
    virtual std::size_t pick(std::size_t n) = 0;
};

// Uniform enough for test data, and the same on every standard library.
class seeded_chooser : public chooser {
public:
    explicit seeded_chooser(std::uint32_t seed) : rng_(seed) {}
    std::size_t pick(std::size_t n) override { return rng_() % n; }

private:
    std::mt19937 rng_;
};

template <typename T>
const T& pick_from(chooser& choices, const std::vector<T>& items) {
    return items[choices.pick(items.size())];
}

// What goes wrong when the program reads a file: it cannot be opened, a
// read fails, the file ends early, or every read delivers only a few bytes.
enum class fault { none, open, read_error, early_end, short_reads };

struct file_spec {
    std::string path;
    std::string contents;
    std::uint16_t date;
    std::uint16_t time;
    std::uint8_t attrib;
    fault trouble;
    std::size_t fault_at;  // bytes, for the read faults
};

// A second entry path for an existing directory.
struct alias_spec {
    std::string path;
    std::string target;
};

struct tree_spec {
    std::vector<file_spec> files;
    // Made before the files, parents first.
    std::vector<std::string> hidden_dirs;
    std::vector<alias_spec> aliases;
    // Further names of files (a hard link's): each path a name of its
    // target, which fails as its target does.
    std::vector<alias_spec> links;
    std::vector<std::string> roots;
    // Allocations of this many bytes or more fail; 0 for none.
    std::size_t allocation_limit = 0;
    // Worker threads the program is told to use, so the parallel paths are
    // held to the reference too.
    unsigned readers = 1;
    // How the program's run compacts names and sizes its reads: every
    // choice must give the same output.
    name_compaction compaction = name_compaction::as_needed;
    matcher_sizes sizes{};
};

// Up to 15 files on drives C: and D: with many equal names, sizes, dates and
// contents, some read-only or hidden, some failing to read, in directories
// some of which are hidden or reached twice; roots that overlap or not; now
// and then too little memory for the buffers.
tree_spec random_tree(chooser& choices);

// From 17 to 56 files of one size in a few directories, mostly copies and
// near-copies, some failing to read: more than are compared side by side,
// in all small enough to be held in memory or too large.
tree_spec crowded_tree(chooser& choices);

// From 40 to 159 files of one size in a few directories, of a few kinds
// that part from just past the first block to the last byte, some failing
// to open or read, some names of one file: a class compared in rounds.
tree_spec large_class_tree(chooser& choices);

// Twenty-six copies of one file, so the first menu is cut at twenty, and
// the same bytes under other names and times for the other criteria.
tree_spec large_group_tree();

// From 100 to 3,000 files, or with huge from 17,000 to 20,000, in many
// directories on C: and D:: names sharing long prefixes, equal in their
// first eight bytes or all of them, a few thousand sizes and a few dozen
// stamps, most contents copies, a few names of one file and a few faults.
// Enough for every fast path of the sort, and huge ones for its threads.
tree_spec sizable_tree(chooser& choices, bool huge = false);

void build_tree(dos_sim& sim, const tree_spec& t);

std::string describe_tree(const tree_spec& t);

// Every combination of criteria, sort key, order, long listing, verbosity
// and mode, as option lists without the roots.
std::vector<std::vector<std::string>> option_combinations();

struct run_outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::string> files_left;
    // The program's run only: which fast paths its sort took.
    sort_paths sorted;
};

// One command line through the program and through the reference, each on a
// fresh machine (drives A: to D:) holding the tree.
struct paired_runs {
    std::vector<std::string> args;  // the tree's roots included
    std::string answers;
    run_outcome program;
    run_outcome reference;

    bool agree() const;
    // The command line, the answers and both outcomes, for a failure report.
    std::string describe() const;
};

// Runs args with the tree's roots appended and answers as standard input.
paired_runs run_both_ways(const tree_spec& t, std::vector<std::string> args,
                          const std::string& answers);
// The same for one side; args must hold the roots already.
run_outcome run_program(const tree_spec& t, const std::vector<std::string>& args,
                        const std::string& answers);
run_outcome run_straightforward(const tree_spec& t, const std::vector<std::string>& args,
                                const std::string& answers);
bool same_outcome(const run_outcome& a, const run_outcome& b);

}  // namespace vemo::test
