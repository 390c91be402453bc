#include "tests/sim_tree.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <utility>

#include "cli/driver.h"
#include "tests/command_line.h"
#include "tests/oracle_reference.h"
#include "tests/sim_run.h"

namespace vemo::test {

namespace {

const char* const FAULT_NAMES[] = {"", " open fails", " read fails at", " ends at",
                                   " reads at most"};

// Directories and names whose byte order is easy to get wrong: '.' below
// digits and letters, '\' above them, '_' above letters, a byte above 0x7F.
// Parents come before their subdirectories.
const std::vector<std::string> DIRS = {"C:\\",   "C:\\A",    "C:\\A\\B", "C:\\A.B", "C:\\AB",
                                       "C:\\A_", "C:\\Z\\Y", "D:\\",     "D:\\A",   "D:\\Q1"};
const std::vector<std::string> NAMES = {"A",   "A.B",   "AB",         "A_",
                                        "B.C", "\x82T", "README.TXT", "Z.TXT"};

// No name of the pools is L, so these paths are never taken.
const std::vector<alias_spec> ALIASES = {{"D:\\L", "C:\\A"},        // across drives
                                         {"C:\\Z\\L", "C:\\Z"},     // an entry of itself
                                         {"C:\\A\\B\\L", "C:\\A"},  // inside its own tree
                                         {"D:\\Q1\\L", "C:\\"}};    // a whole drive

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

std::size_t pick_variant(chooser& choices) {
    std::size_t r = choices.pick(10);
    return r < 6 ? 0 : r < 8 ? 1 : 2;
}

std::pair<fault, std::size_t> pick_fault(chooser& choices) {
    static const std::vector<std::size_t> failing_at = {0, 3, 4096, 4999};
    static const std::vector<std::size_t> ending_at = {0, 5, 4500};
    static const std::vector<std::size_t> delivering = {64, 1000};
    switch (choices.pick(30)) {
        case 0:
        case 1: return {fault::open, 0};
        case 2: return {fault::read_error, pick_from(choices, failing_at)};
        case 3: return {fault::early_end, pick_from(choices, ending_at)};
        case 4: return {fault::short_reads, pick_from(choices, delivering)};
        default: return {fault::none, 0};
    }
}

std::uint8_t pick_attrib(chooser& choices) {
    const bool read_only = choices.pick(10) == 0;
    const bool hidden = choices.pick(12) == 0;
    return static_cast<std::uint8_t>(ATTR_ARCHIVE | (read_only ? ATTR_READ_ONLY : 0) |
                                     (hidden ? ATTR_HIDDEN : 0));
}

// True when path is taken by a file or by a directory of the pool.
bool path_taken(const tree_spec& t, const std::string& path) {
    for (const file_spec& f : t.files) {
        if (f.path == path) return true;
    }
    for (const std::string& d : DIRS) {
        if (d == path || d.starts_with(path + "\\")) return true;
    }
    for (const alias_spec& l : t.links) {
        if (l.path == path) return true;
    }
    return false;
}


std::string join(const std::string& dir, const std::string& name) {
    return dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// Now and then a further name for a file, on the file's own drive.
std::vector<alias_spec> pick_links(chooser& choices, const tree_spec& t, const std::vector<std::string>& dirs,
                                   const std::vector<std::string>& names) {
    tree_spec named = t;
    for (const file_spec& f : t.files) {
        if (choices.pick(5) != 0) continue;
        const std::string path = join(pick_from(choices, dirs), pick_from(choices, names));
        if (path[0] != f.path[0] || path_taken(named, path)) continue;
        named.links.push_back({path, f.path});
    }
    return named.links;
}

std::string dir_of(const std::string& path) {
    std::size_t slash = path.rfind('\\');
    return path.substr(0, slash == 2 ? 3 : slash);
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    for (const std::string& i : items) {
        if (i == item) return true;
    }
    return false;
}

// Now and then one of the directories drawn, never a drive's root.
std::vector<std::string> pick_hidden_dirs(chooser& choices, const std::vector<std::string>& dirs) {
    std::vector<std::string> hidden;
    for (const std::string& d : DIRS) {
        if (d.size() > 3 && contains(dirs, d) && choices.pick(10) == 0) hidden.push_back(d);
    }
    return hidden;
}

std::vector<alias_spec> pick_aliases(chooser& choices) {
    std::vector<alias_spec> aliases;
    for (const alias_spec& a : ALIASES) {
        if (choices.pick(8) == 0) aliases.push_back(a);
    }
    return aliases;
}

// Both drives in either order, or directories that hold files: the same
// one twice, one inside another, or two apart.
std::vector<std::string> pick_roots(chooser& choices, const tree_spec& t) {
    switch (t.files.empty() ? 0 : choices.pick(3)) {
        case 0: return {"C:\\", "D:\\"};
        case 1: return {"D:\\", "C:\\"};
        default:
            return {dir_of(pick_from(choices, t.files).path),
                    dir_of(pick_from(choices, t.files).path)};
    }
}

std::string escaped(const std::string& text) {
    std::string s;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            s += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F || c == '\\' || c == '"') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            s += code;
        } else {
            s += c;
        }
    }
    return s;
}

std::string command_line_text(const std::vector<std::string>& args) {
    std::string s = "vemo";
    for (const std::string& a : args) s += " " + a;
    return s;
}

using runner = int (*)(int, char**);

// The tree's compaction and read sizes for one run, the program's own after.
class settings_in_force {
public:
    explicit settings_in_force(const tree_spec& t) {
        set_name_compaction(t.compaction);
        set_matcher_sizes(t.sizes);
    }
    ~settings_in_force() {
        set_name_compaction(name_compaction::as_needed);
        set_matcher_sizes({});
    }
    settings_in_force(const settings_in_force&) = delete;
    settings_in_force& operator=(const settings_in_force&) = delete;
};

run_outcome run_once(runner run, const tree_spec& t, const std::vector<std::string>& args,
                     const std::string& answers) {
    dos_sim sim('D');
    build_tree(sim, t);
    sim.set_input(answers);
    reset_program_state();
    set_platform(sim);
    const settings_in_force settings(t);
    // The program folds option arguments in place: each run gets copies.
    std::vector<std::string> all{"VEMO"};
    all.insert(all.end(), args.begin(), args.end());
    command_line line(std::move(all));
    run_outcome r;
    try {
        r.status = run(line.argc(), line.argv());
    } catch (const simulated_exit& e) {
        r.status = e.status;
    }
    r.sorted = sort_paths_taken();
    r.out = sim.out_text();
    r.err = sim.err_text();
    for (const file_spec& f : t.files) {
        if (sim.exists(f.path)) r.files_left.push_back(f.path);
    }
    return r;
}

void describe_outcome(std::ostringstream& s, const char* side, const run_outcome& r) {
    s << "--- " << side << " (status " << r.status << ", " << r.files_left.size()
      << " files left):\n"
      << r.out << r.err;
}

}  // namespace

tree_spec random_tree(chooser& choices) {
    tree_spec t;
    std::vector<std::string> dirs;
    for (std::size_t n = 2 + choices.pick(3); dirs.size() < n;) {
        dirs.push_back(pick_from(choices, DIRS));
    }
    t.hidden_dirs = pick_hidden_dirs(choices, dirs);
    // Tries for up to 15 files; a few of the paths drawn are taken already.
    for (std::size_t tries = 4 + choices.pick(12); tries > 0; --tries) {
        const std::string path = join(pick_from(choices, dirs), pick_from(choices, NAMES));
        if (path_taken(t, path)) continue;
        const std::size_t size = pick_from(choices, SIZES);
        const stamp& when = pick_from(choices, STAMPS);
        const std::uint8_t attrib = pick_attrib(choices);
        auto [trouble, at] = pick_fault(choices);
        t.files.push_back({path, make_contents(size, pick_variant(choices)), when.date, when.time,
                           attrib, trouble, at});
    }
    t.links = pick_links(choices, t, dirs, NAMES);
    t.aliases = pick_aliases(choices);
    t.roots = pick_roots(choices, t);
    // Memory pressure: no digest buffer, halved compare buffers, or none.
    static const std::vector<std::size_t> limits = {0, 0, 0, 0, 0, 65536, 3000, 200, 1};
    t.allocation_limit = pick_from(choices, limits);
    t.readers = choices.pick(2) == 0 ? 1 : 4;
    return t;
}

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

tree_spec crowded_tree(chooser& choices) {
    tree_spec t;
    // Enough files of one size that the matcher learns their first blocks
    // and, for the commonest contents, their whole contents before it
    // compares them; dates and names shared too, for the other criteria.
    const std::size_t files = 17 + choices.pick(40);
    // Small enough for all of them to be read into memory at once, or not;
    // the smallest no longer than the first block the matcher digests.
    static const std::vector<std::size_t> sizes = {4000, LONG_SIZE, 4 * LONG_SIZE};
    const std::size_t size = pick_from(choices, sizes);
    for (std::size_t i = 0; i < files; ++i) {
        const std::string dir = "C:\\D" + std::to_string(choices.pick(6));
        const std::string name = choices.pick(3) == 0 ? "SAME.DAT" : "F" + std::to_string(i) + ".DAT";
        const std::string path = dir + "\\" + name;
        if (path_taken(t, path)) continue;
        const stamp& when = STAMPS[choices.pick(2)];
        auto [trouble, at] = pick_fault(choices);
        t.files.push_back({path, make_contents(size, pick_variant(choices)), when.date, when.time,
                           ATTR_ARCHIVE, trouble, at});
    }
    static const std::vector<std::string> dirs = {"C:\\D0", "C:\\D1", "C:\\D2", "C:\\D3", "C:\\D4", "C:\\D5"};
    static const std::vector<std::string> names = {"SAME.DAT", "LINK.DAT", "L1.DAT", "L2.DAT"};
    t.links = pick_links(choices, t, dirs, names);
    t.roots = {"C:\\"};
    static const std::vector<std::size_t> limits = {0, 0, 0, 65536, 3000};
    t.allocation_limit = pick_from(choices, limits);
    t.readers = choices.pick(2) == 0 ? 1 : 4;
    return t;
}

tree_spec large_class_tree(chooser& choices) {
    tree_spec t;
    // A class of many files of one size, of a few kinds that part at
    // offsets from just past the first block to the last byte.
    const std::size_t files = 40 + choices.pick(120);
    static const std::vector<std::size_t> sizes = {LONG_SIZE, 3 * LONG_SIZE + 7, 40000};
    const std::size_t size = pick_from(choices, sizes);
    std::vector<std::string> kinds{make_contents(size, 0)};
    for (std::size_t k = 1 + choices.pick(4); k > 0; --k) {
        const std::size_t offsets[] = {4096, 4097, size / 2, size - 2, size - 1};
        std::string kind = kinds.front();
        kind[offsets[choices.pick(std::size(offsets))]] ^= 0x20;
        kinds.push_back(kind);
    }
    for (std::size_t i = 0; i < files; ++i) {
        const std::string dir = "C:\\D" + std::to_string(choices.pick(8));
        const std::string path = dir + "\\F" + std::to_string(i) + ".DAT";
        const stamp& when = STAMPS[choices.pick(2)];
        auto [trouble, at] = choices.pick(3) == 0 ? pick_fault(choices) : std::pair{fault::none, std::size_t{0}};
        t.files.push_back({path, pick_from(choices, kinds), when.date, when.time, ATTR_ARCHIVE, trouble, at});
    }
    static const std::vector<std::string> dirs = {"C:\\D0", "C:\\D1", "C:\\D2", "C:\\D3"};
    static const std::vector<std::string> names = {"SAME.DAT", "LINK.DAT", "L1.DAT", "L2.DAT"};
    t.links = pick_links(choices, t, dirs, names);
    t.roots = {"C:\\"};
    t.readers = choices.pick(2) == 0 ? 1 : 4;
    return t;
}

namespace {

// Names of many lengths whose leading bytes are shared by hundreds: a
// radix pass finds its first bytes alike and deals by later ones. LONGNAME
// fills the eight bytes a size key holds, so only the rest tells apart.
std::string sizable_name(std::size_t k) {
    static const std::vector<std::string> stems = {"FILE", "FILEA", "A", "IMG_", "\x82T", "LONGNAME", "Z", "FILE_0"};
    static const std::vector<std::string> exts = {"", ".TXT", ".DAT", ".A", ".TX1", ".B_C"};
    const std::string& stem = stems[k % stems.size()];
    std::string base = stem == "LONGNAME" ? stem : stem + std::to_string(k / stems.size());
    base.resize(std::min<std::size_t>(base.size(), 8));
    return base + exts[(k / 3) % exts.size()];
}

std::string sizable_dir(std::size_t k) {
    static const std::vector<std::string> tops = {"C:\\D", "C:\\X.", "C:\\Q\\D", "D:\\D", "D:\\E_"};
    return tops[k % tops.size()] + std::to_string(k / tops.size());
}

// Contents of size bytes in one of a few variants, of which the first is
// by far the commonest.
std::string sizable_contents(std::size_t size, chooser& choices) {
    const std::size_t r = choices.pick(10);
    return make_contents(size, r < 7 ? 0 : r < 9 ? 1 : 2);
}

}  // namespace

tree_spec sizable_tree(chooser& choices, bool huge) {
    tree_spec t;
    const std::size_t files = huge ? 17000 + choices.pick(3001) : 100 + choices.pick(2901);
    // About six files a name, a dozen a size (a few of them past a first
    // block) and hundreds a stamp, in about forty files a directory.
    const std::size_t names = files / 6 + 1;
    const std::size_t sizes = files / 12 + 1;
    const std::size_t dirs = files / 40 + 2;
    std::vector<stamp> stamps;
    for (int k = 0; k < 30; ++k) {
        // From 1980 on, past 2044 too, where a date's top bit is set.
        stamps.push_back({dos_date(1980 + (k * 7) % 100, 1 + k % 12, 1 + k % 28), dos_time(k % 24, k, 2 * (k % 30))});
    }
    // Names are cut to eight bytes and so repeat; each path is used once,
    // and a small tree may have fewer than it draws.
    std::set<std::string> taken;
    for (std::size_t draws = 2 * files; t.files.size() < files && draws > 0; --draws) {
        const std::string path = sizable_dir(choices.pick(dirs)) + "\\" + sizable_name(choices.pick(names));
        if (!taken.insert(path).second) continue;
        const std::size_t k = choices.pick(sizes);
        const std::size_t size = k % 20 == 0 ? 4000 + 3 * k : k * 7 % 2000;
        const stamp& when = stamps[choices.pick(stamps.size())];
        auto [trouble, at] = choices.pick(20) == 0 ? pick_fault(choices) : std::pair{fault::none, std::size_t{0}};
        t.files.push_back({path, sizable_contents(size, choices), when.date, when.time, ATTR_ARCHIVE, trouble, at});
    }
    // A few further names, each in a directory of its file's drive.
    for (std::size_t n = files / 100; n > 0; --n) {
        const file_spec& f = pick_from(choices, t.files);
        const std::string path = sizable_dir(choices.pick(dirs)) + "\\" + sizable_name(choices.pick(names));
        if (path[0] != f.path[0] || !taken.insert(path).second) continue;
        t.links.push_back({path, f.path});
    }
    static const std::vector<std::vector<std::string>> roots = {{"C:\\", "D:\\"}, {"D:\\", "C:\\"}, {"C:\\Q", "C:\\", "D:\\"}};
    t.roots = pick_from(choices, roots);
    return t;
}

namespace {

// The file f's trouble, through the name path.
void arm_fault(dos_sim& sim, const std::string& path, const file_spec& f) {
    switch (f.trouble) {
        case fault::none: break;
        case fault::open: sim.fail_open(path); break;
        case fault::read_error: sim.fail_reads(path, static_cast<std::int64_t>(f.fault_at)); break;
        case fault::early_end: sim.end_reads(path, static_cast<std::int64_t>(f.fault_at)); break;
        case fault::short_reads: sim.limit_reads(path, f.fault_at); break;
    }
}

}  // namespace

void build_tree(dos_sim& sim, const tree_spec& t) {
    for (const std::string& d : t.hidden_dirs) {
        sim.add_dir(d, dos_sim::default_date, dos_sim::default_time,
                    ATTR_DIRECTORY | ATTR_HIDDEN);
    }
    for (const file_spec& f : t.files) {
        sim.add_file(f.path, f.contents, f.date, f.time, f.attrib);
        arm_fault(sim, f.path, f);
    }
    for (const alias_spec& l : t.links) {
        sim.add_link(l.path, l.target);
        for (const file_spec& f : t.files) {
            if (f.path == l.target) arm_fault(sim, l.path, f);
        }
    }
    for (const alias_spec& a : t.aliases) {
        if (!sim.exists(a.target)) sim.add_dir(a.target);
        sim.add_alias(a.path, a.target);
    }
    if (t.allocation_limit != 0) sim.fail_allocations_from(t.allocation_limit);
    sim.set_worker_threads(t.readers);
}

std::string describe_tree(const tree_spec& t) {
    std::ostringstream s;
    for (const std::string& d : t.hidden_dirs) s << "  " << d << " hidden\n";
    for (const file_spec& f : t.files) {
        s << "  " << f.path << " size " << f.contents.size() << " head/tail "
          << static_cast<int>(f.contents.empty() ? 0 : f.contents.front()) << "/"
          << static_cast<int>(f.contents.empty() ? 0 : f.contents.back()) << " date " << f.date
          << " time " << f.time << " attrib " << static_cast<int>(f.attrib)
          << FAULT_NAMES[static_cast<int>(f.trouble)];
        if (f.trouble > fault::open) s << " " << f.fault_at;
        s << "\n";
    }
    for (const alias_spec& l : t.links) s << "  " << l.path << " is a name of " << l.target << "\n";
    for (const alias_spec& a : t.aliases) s << "  " << a.path << " is " << a.target << "\n";
    s << "  roots:";
    for (const std::string& r : t.roots) s << " " << r;
    if (t.allocation_limit != 0)
        s << "\n  allocations from " << t.allocation_limit << " bytes fail";
    s << "\n  " << t.readers << " reader" << (t.readers == 1 ? "" : "s");
    static const char* const COMPACTION[] = {"as needed", "always", "never"};
    s << ", names compacted " << COMPACTION[static_cast<int>(t.compaction)] << ", first block "
      << t.sizes.first_block << ", digest buffer " << t.sizes.digest_buffer << ", compare block "
      << t.sizes.compare_block << ", held " << t.sizes.held;
    return s.str();
}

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

bool same_outcome(const run_outcome& a, const run_outcome& b) {
    return a.out == b.out && a.err == b.err && a.status == b.status && a.files_left == b.files_left;
}

bool paired_runs::agree() const { return same_outcome(program, reference); }

std::string paired_runs::describe() const {
    std::ostringstream s;
    s << command_line_text(args) << "\nanswers: \"" << escaped(answers) << "\"\n";
    describe_outcome(s, "program", program);
    describe_outcome(s, "reference", reference);
    return s.str();
}

paired_runs run_both_ways(const tree_spec& t, std::vector<std::string> args,
                          const std::string& answers) {
    args.insert(args.end(), t.roots.begin(), t.roots.end());
    paired_runs r{args, answers, {}, {}};
    r.program = run_program(t, args, answers);
    r.reference = run_straightforward(t, args, answers);
    return r;
}

run_outcome run_program(const tree_spec& t, const std::vector<std::string>& args,
                        const std::string& answers) {
    return run_once(run_vemo, t, args, answers);
}

run_outcome run_straightforward(const tree_spec& t, const std::vector<std::string>& args,
                                const std::string& answers) {
    return run_once(run_reference, t, args, answers);
}

}  // namespace vemo::test
