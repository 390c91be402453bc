// The fast order, group scan, delete menus and content matching against
// their straightforward forms: random trees must give the same output, the
// same statistics and the same files left, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "platform/dos_sim.h"
#include "tests/oracle_reference.h"
#include "tests/sim_run.h"

namespace vemo::test {
namespace {

// What goes wrong when the program reads a file: it cannot be opened, a
// read fails, the file ends early, or every read delivers only a few bytes.
enum class fault { none, open, read_error, early_end, short_reads };
const char* const FAULT_NAMES[] = {"", " open fails", " read fails at", " ends at",
                                   " reads at most"};

struct file_spec {
    std::string path;
    std::string contents;
    std::uint16_t date;
    std::uint16_t time;
    std::uint8_t attrib;
    fault trouble;
    std::size_t fault_at;  // bytes, for the read faults
};

struct tree_spec {
    std::vector<file_spec> files;
    std::vector<std::string> roots;
    // Allocations of this many bytes or more fail; 0 for none.
    std::size_t allocation_limit = 0;
};

struct run_outcome {
    int status = 0;
    std::string out;
    std::string err;
    std::vector<std::string> files_left;
};

using rng_t = std::mt19937;

// Uniform enough for test data, and the same on every standard library.
std::size_t pick(rng_t& rng, std::size_t n) { return rng() % n; }

template <typename T>
const T& pick_from(rng_t& rng, const std::vector<T>& items) {
    return items[pick(rng, items.size())];
}

// Directories and names whose byte order is easy to get wrong: '.' below
// digits and letters, '\' above them, '_' above letters, a byte above 0x7F.
const std::vector<std::string> DIRS = {"C:\\",   "C:\\A",    "C:\\A\\B", "C:\\A.B", "C:\\AB",
                                       "C:\\A_", "C:\\Z\\Y", "D:\\",     "D:\\A",   "D:\\Q1"};
const std::vector<std::string> NAMES = {"A",   "A.B",   "AB",         "A_",
                                        "B.C", "\x82T", "README.TXT", "Z.TXT"};

struct stamp {
    std::uint16_t date;
    std::uint16_t time;
};
// Two seconds apart, a year 2000 date (three-digit year), and others.
const std::vector<stamp> STAMPS = {{dos_date(1992, 5, 17), dos_time(12, 0, 0)},
                                   {dos_date(1992, 5, 17), dos_time(12, 0, 2)},
                                   {dos_date(2000, 1, 1), dos_time(0, 0, 0)},
                                   {dos_date(1985, 12, 31), dos_time(23, 59, 58)}};

// Past the content matcher's first block, so equal first blocks must be
// told apart by the rest.
constexpr std::size_t LONG_SIZE = 5000;
const std::vector<std::size_t> SIZES = {0, 1, 7, LONG_SIZE};

// Variant 0 is the most common, so equal contents are frequent; variant 1
// differs in the last byte only, variant 2 in the first.
std::string make_contents(std::size_t size, std::size_t variant) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 23));
    if (size == 0 || variant == 0) return s;
    s[variant == 1 ? size - 1 : 0] = '\x1A';
    return s;
}

std::size_t pick_variant(rng_t& rng) {
    std::size_t r = pick(rng, 10);
    return r < 6 ? 0 : r < 8 ? 1 : 2;
}

std::pair<fault, std::size_t> pick_fault(rng_t& rng) {
    static const std::vector<std::size_t> failing_at = {0, 3, 4096, 4999};
    static const std::vector<std::size_t> ending_at = {0, 5, 4500};
    static const std::vector<std::size_t> delivering = {64, 1000};
    switch (pick(rng, 30)) {
        case 0:
        case 1: return {fault::open, 0};
        case 2: return {fault::read_error, pick_from(rng, failing_at)};
        case 3: return {fault::early_end, pick_from(rng, ending_at)};
        case 4: return {fault::short_reads, pick_from(rng, delivering)};
        default: return {fault::none, 0};
    }
}

// True when path is taken by a file or by a directory of the pool.
bool path_taken(const tree_spec& t, const std::string& path) {
    for (const file_spec& f : t.files) {
        if (f.path == path) return true;
    }
    for (const std::string& d : DIRS) {
        if (d == path || d.starts_with(path + "\\")) return true;
    }
    return false;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

std::string dir_of(const std::string& path) {
    std::size_t slash = path.rfind('\\');
    return path.substr(0, slash == 2 ? 3 : slash);
}

// Both drives in either order, or directories that hold files: the same
// one twice, one inside another, or two apart.
std::vector<std::string> pick_roots(rng_t& rng, const tree_spec& t) {
    switch (pick(rng, 3)) {
        case 0: return {"C:\\", "D:\\"};
        case 1: return {"D:\\", "C:\\"};
        default:
            return {dir_of(pick_from(rng, t.files).path), dir_of(pick_from(rng, t.files).path)};
    }
}

tree_spec random_tree(rng_t& rng) {
    tree_spec t;
    std::vector<std::string> dirs;
    for (std::size_t n = 2 + pick(rng, 3); dirs.size() < n;) dirs.push_back(pick_from(rng, DIRS));
    // Tries for up to 15 files; a few of the paths drawn are taken already.
    for (std::size_t tries = 4 + pick(rng, 12); tries > 0; --tries) {
        const std::string path = join(pick_from(rng, dirs), pick_from(rng, NAMES));
        if (path_taken(t, path)) continue;
        const std::size_t size = pick_from(rng, SIZES);
        const stamp& when = pick_from(rng, STAMPS);
        const bool read_only = pick(rng, 10) == 0;
        auto [trouble, at] = pick_fault(rng);
        t.files.push_back(
            {path, make_contents(size, pick_variant(rng)), when.date, when.time,
             static_cast<std::uint8_t>(ATTR_ARCHIVE | (read_only ? ATTR_READ_ONLY : 0)), trouble,
             at});
    }
    t.roots = pick_roots(rng, t);
    // Memory pressure: no digest buffer, halved compare buffers, or none.
    static const std::vector<std::size_t> limits = {0, 0, 0, 0, 0, 65536, 3000, 200, 1};
    t.allocation_limit = pick_from(rng, limits);
    return t;
}

// Twenty-six copies of one file, so the first menu is cut at twenty, and
// the same bytes under other names and times for the other criteria.
tree_spec large_group_tree() {
    tree_spec t;
    const std::string same = make_contents(LONG_SIZE, 0);
    for (int i = 0; i < 26; ++i) {
        const std::string dir = "C:\\D" + std::to_string(10 + i);
        t.files.push_back({dir + "\\DUP.TXT", same, STAMPS[0].date, STAMPS[0].time, ATTR_ARCHIVE,
                           fault::none, 0});
        const stamp& when = STAMPS[static_cast<std::size_t>(i) % STAMPS.size()];
        t.files.push_back({dir + "\\F" + std::to_string(i) + ".DAT",
                           i % 3 ? same : make_contents(LONG_SIZE, 1), when.date, when.time,
                           ATTR_ARCHIVE, fault::none, 0});
    }
    t.roots = {"C:\\"};
    return t;
}

void build_tree(dos_sim& sim, const tree_spec& t) {
    for (const file_spec& f : t.files) {
        sim.add_file(f.path, f.contents, f.date, f.time, f.attrib);
        switch (f.trouble) {
            case fault::none: break;
            case fault::open: sim.fail_open(f.path); break;
            case fault::read_error:
                sim.fail_reads(f.path, static_cast<std::int64_t>(f.fault_at));
                break;
            case fault::early_end:
                sim.end_reads(f.path, static_cast<std::int64_t>(f.fault_at));
                break;
            case fault::short_reads: sim.limit_reads(f.path, f.fault_at); break;
        }
    }
    if (t.allocation_limit != 0) sim.fail_allocations_from(t.allocation_limit);
}

std::string describe_tree(const tree_spec& t) {
    std::ostringstream s;
    for (const file_spec& f : t.files) {
        s << "  " << f.path << " size " << f.contents.size() << " head/tail "
          << static_cast<int>(f.contents.empty() ? 0 : f.contents.front()) << "/"
          << static_cast<int>(f.contents.empty() ? 0 : f.contents.back()) << " date " << f.date
          << " time " << f.time << " attrib " << static_cast<int>(f.attrib)
          << FAULT_NAMES[static_cast<int>(f.trouble)];
        if (f.trouble > fault::open) s << " " << f.fault_at;
        s << "\n";
    }
    s << "  roots:";
    for (const std::string& r : t.roots) s << " " << r;
    if (t.allocation_limit != 0)
        s << "\n  allocations from " << t.allocation_limit << " bytes fail";
    return s.str();
}

using runner = int (*)(int, char**);

run_outcome run_once(runner run, const tree_spec& t, const std::vector<std::string>& args,
                     const std::string& answers) {
    dos_sim sim('D');
    build_tree(sim, t);
    sim.set_input(answers);
    // Several readers every other run, so the parallel paths are held to
    // the reference too.
    static unsigned runs = 0;
    sim.set_worker_threads(++runs % 2 == 0 ? 4 : 1);
    reset_program_state();
    set_platform(sim);
    // The program folds option arguments in place: each run gets copies.
    std::vector<std::string> store{"VEMO"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    run_outcome r;
    try {
        r.status = run(static_cast<int>(store.size()), argv.data());
    } catch (const simulated_exit& e) {
        r.status = e.status;
    }
    r.out = sim.out_text();
    r.err = sim.err_text();
    for (const file_spec& f : t.files) {
        if (sim.exists(f.path)) r.files_left.push_back(f.path);
    }
    return r;
}

// Every combination of criteria, sort key, order, long listing, verbosity
// and mode, as option lists without the roots.
std::vector<std::vector<std::string>> option_combinations() {
    std::vector<std::string> criteria = {"", "-ma"};
    const std::string letters = "cdns";
    for (unsigned set = 1; set < 16; ++set) {
        std::string m = "-m";
        for (unsigned b = 0; b < 4; ++b) {
            if (set & (1u << b)) m += letters[b];
        }
        criteria.push_back(m);
    }
    std::vector<std::vector<std::string>> combos;
    for (const std::string& m : criteria) {
        for (const char* s : {"-sd", "-sn", "-ss"}) {
            for (const char* o : {"-oa", "-od"}) {
                for (int flags = 0; flags < 12; ++flags) {
                    std::vector<std::string> args;
                    if (!m.empty()) args.push_back(m);
                    args.push_back(s);
                    args.push_back(o);
                    if (flags & 1) args.push_back("-l");
                    if (flags & 2) args.push_back("-i");
                    for (int v = flags / 4; v > 0; --v) args.push_back("-v");
                    combos.push_back(args);
                }
            }
        }
    }
    return combos;
}

bool is_interactive(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "-i") return true;
    }
    return false;
}

// Answer lines of every kind: none, single entries, ranges, whole menus,
// rejected lines that bring the menu back, an over-long line, and input
// that ends without a final line feed.
std::string random_answers(rng_t& rng) {
    static const std::string over_long = std::string(60, ' ') + "1" + std::string(30, ' ') + "2";
    static const std::vector<std::string> lines = {"",     "1",      "2",  "1-2", "2,3",    "3 1",
                                                   "1-20", "19,20",  "0",  "3-1", "x",      " ",
                                                   "21",   "1-3 ,5", "2-", "1;2", over_long};
    std::string text;
    for (std::size_t n = pick(rng, 9); n > 0; --n) text += pick_from(rng, lines) + "\n";
    if (pick(rng, 4) == 0) text += "2";
    return text;
}

std::string command_line(const std::vector<std::string>& args) {
    std::string s = "vemo";
    for (const std::string& a : args) s += " " + a;
    return s;
}

// What the runs covered, so that the comparison is known not to be vacuous.
struct coverage {
    int member_lines = 0;
    int open_failures = 0;
    int content_groups = 0;
    int deletions = 0;
    int cut_menus = 0;
    int fatal_exits = 0;

    void note(const run_outcome& r, const tree_spec& t) {
        member_lines += r.out.find('\t') != std::string::npos;
        open_failures += r.out.find("file compare failed to open both files") != std::string::npos;
        content_groups += r.out.find("files with matching contents") != std::string::npos;
        deletions += r.files_left.size() < t.files.size();
        cut_menus +=
            r.out.find("20)") != std::string::npos && r.out.find("21)") == std::string::npos;
        fatal_exits += r.status != 0;
    }
};

// Runs args on both sides; false (after reporting) when they differ.
bool same_both_ways(const tree_spec& t, std::vector<std::string> args, const std::string& answers,
                    const std::string& label, coverage& seen) {
    args.insert(args.end(), t.roots.begin(), t.roots.end());
    const run_outcome fast = run_once(run_vemo, t, args, answers);
    const run_outcome plain = run_once(run_reference, t, args, answers);
    seen.note(fast, t);
    if (fast.out == plain.out && fast.err == plain.err && fast.status == plain.status &&
        fast.files_left == plain.files_left)
        return true;
    ADD_FAILURE() << label << ": " << command_line(args) << "\nanswers: \"" << answers
                  << "\"\ntree:\n"
                  << describe_tree(t) << "\n--- program (status " << fast.status << ", "
                  << fast.files_left.size() << " files left):\n"
                  << fast.out << fast.err << "--- reference (status " << plain.status << ", "
                  << plain.files_left.size() << " files left):\n"
                  << plain.out << plain.err;
    return false;
}

// Each tree runs every STRIDE-th combination, shifted by its seed, so the
// seeds together cover every combination many times over.
constexpr std::size_t STRIDE = 24;
constexpr std::uint32_t FIRST_SEED = 1;
constexpr std::uint32_t LAST_SEED = 320;

TEST(oracle, random_trees_give_the_reference_output) {
    const auto combos = option_combinations();
    coverage seen;
    for (std::uint32_t seed = FIRST_SEED; seed <= LAST_SEED; ++seed) {
        rng_t rng(seed);
        const tree_spec t = random_tree(rng);
        for (std::size_t c = seed % STRIDE; c < combos.size(); c += STRIDE) {
            const std::string answers = is_interactive(combos[c]) ? random_answers(rng) : "";
            if (!same_both_ways(t, combos[c], answers, "seed " + std::to_string(seed), seen))
                return;
        }
    }
    EXPECT_GT(seen.member_lines, 0);
    EXPECT_GT(seen.open_failures, 0);
    EXPECT_GT(seen.content_groups, 0);
    EXPECT_GT(seen.deletions, 0);
    EXPECT_GT(seen.fatal_exits, 0);
}

TEST(oracle, large_group_menus_give_the_reference_output) {
    const tree_spec t = large_group_tree();
    const auto combos = option_combinations();
    coverage seen;
    rng_t rng(2024);
    for (std::size_t c = 0; c < combos.size(); c += 2) {
        const std::string answers = is_interactive(combos[c]) ? random_answers(rng) : "";
        if (!same_both_ways(t, combos[c], answers, "large group, combination " + std::to_string(c),
                            seen))
            return;
    }
    EXPECT_GT(seen.cut_menus, 0);
    EXPECT_GT(seen.deletions, 0);
}

}  // namespace
}  // namespace vemo::test
