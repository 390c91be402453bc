#include "detect/content_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "detect/compare.h"
#include "platform/dos_sim.h"
#include "report/run_totals.h"

namespace vemo {
namespace {

const std::string DIR = "C:\\D";

// Files of one directory of a simulated machine, listed in file_list as a
// walk would list them.
class listed_files {
public:
    // A view of the entries added, by their positions in file_list.
    class view {
    public:
        file_entry& operator[](std::size_t i) const { return file_list[positions_[i]]; }
        std::size_t size() const { return positions_.size(); }
        std::vector<std::size_t> positions_;
    };

    explicit listed_files(dos_sim& sim) : sim_(sim) {}

    const file_entry& add(const std::string& contents) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04zu.BIN", names_.size());
        sim_.add_file(DIR + "\\" + name, contents);
        if (names_.empty()) dir_.handle = *sim_.open_root(DIR);
        names_.push_back(name);
        add_file_to_list(&dir_, record_of(name));
        view_.positions_.push_back(file_list.size() - 1);
        return file_list[file_list.size() - 1];
    }
    // A further name of the i-th file added. Making it moves the file's
    // change time on, so its earlier names are listed again, as a walk
    // made now would list them.
    const file_entry& add_link(std::size_t i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04zu.BIN", names_.size());
        sim_.add_link(DIR + "\\" + name, path(i));
        const find_record linked = record_of(name);
        for (std::size_t pos : view_.positions_) {
            file_entry& earlier = file_list[pos];
            if (earlier.inode != linked.id.inode) continue;
            earlier.stamp = linked.stamp;
            earlier.linked = 1;
        }
        names_.push_back(name);
        add_file_to_list(&dir_, linked);
        view_.positions_.push_back(file_list.size() - 1);
        return file_list[file_list.size() - 1];
    }
    std::string path(std::size_t i) const { return DIR + "\\" + names_[i]; }
    // The record of name as a directory search reports it.
    find_record record_of(const std::string& name) {
        std::vector<find_record> listing;
        sim_.list_dir(dir_.handle, ATTR_HIDDEN | ATTR_SYSTEM, listing);
        for (find_record& rec : listing) {
            if (rec.name == name) return rec;
        }
        throw std::invalid_argument("not listed: " + name);
    }
    view& entries() { return view_; }

private:
    dos_sim& sim_;
    listed_dir dir_{DIR, 0};
    std::vector<std::string> names_;
    view view_;
};

int compare_entries(const file_entry& a, const file_entry& b) {
    return compare_path_name_files(a, b);
}

// The report's scan: each unprinted head against every later unprinted
// entry of its size; a match marks the entry. Answers every pair asked.
template <typename Match>
std::vector<int> scan_groups(listed_files::view& list, Match match) {
    std::vector<int> answers;
    for (std::size_t i = 0; i < list.size(); ++i) list[i].printed = 0;
    for (std::size_t h = 0; h < list.size(); ++h) {
        if (list[h].printed) continue;
        for (std::size_t j = h + 1; j < list.size(); ++j) {
            if (list[j].printed || list[j].size != list[h].size) continue;
            answers.push_back(match(list[h], list[j]));
            if (answers.back()) list[h].printed = list[j].printed = 1;
        }
    }
    return answers;
}

// Every pair, however it was answered before.
template <typename Match>
std::vector<int> all_pairs(listed_files::view& list, Match match) {
    std::vector<int> answers;
    for (std::size_t h = 0; h < list.size(); ++h)
        for (std::size_t j = h + 1; j < list.size(); ++j)
            if (list[j].size == list[h].size) answers.push_back(match(list[h], list[j]));
    return answers;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// A table of same-size files: copies, files differing in the first block or
// only in the last byte, empty files, and files that cannot be opened or
// read in full.
void build_table(dos_sim& sim, listed_files& files, unsigned seed) {
    std::mt19937 rng(seed);
    const std::size_t sizes[] = {0, 1, 100, 4096, 4097, 70000};
    std::vector<std::string> originals;
    for (std::size_t size : sizes) originals.push_back(random_bytes(rng, size));
    for (int i = 0; i < 40; ++i) {
        std::string c = originals[rng() % originals.size()];
        switch (rng() % 5) {
            case 0:
                if (!c.empty()) c[rng() % std::min<std::size_t>(c.size(), 4096)] ^= 0x20;
                break;
            case 1:
                if (!c.empty()) c.back() ^= 0x01;
                break;
            default:
                break;
        }
        files.add(c);
        switch (rng() % 12) {
            case 0: sim.fail_open(files.path(i)); break;
            case 1: sim.end_reads(files.path(i), static_cast<std::int64_t>(c.size() / 2)); break;
            case 2: sim.limit_reads(files.path(i), 1 + rng() % 5000); break;
            default: break;
        }
    }
}

class content_cache_test : public ::testing::Test {
protected:
    void SetUp() override {
        options = {};
        totals = {};
        clear_file_list();
        clear_content_cache();
        set_platform(sim);
    }
    void TearDown() override {
        clear_content_cache();
        clear_file_list();
    }

    dos_sim sim;
};

TEST_F(content_cache_test, agrees_with_the_plain_comparison_answer_for_answer) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // From 40000 bytes up allocations fail: compare buffers halve, and
        // the digest buffer cannot be had, so matching falls back entirely.
        for (std::size_t fail_from : {0u, 40000u}) {
            dos_sim plain_sim;
            listed_files plain(plain_sim);
            build_table(plain_sim, plain, seed);
            dos_sim cached_sim;
            listed_files cached(cached_sim);
            build_table(cached_sim, cached, seed);
            if (fail_from != 0) {
                plain_sim.fail_allocations_from(fail_from);
                cached_sim.fail_allocations_from(fail_from);
            }

            set_platform(plain_sim);
            std::vector<int> expected = scan_groups(plain.entries(), compare_entries);
            std::vector<int> expected_all = all_pairs(plain.entries(), compare_entries);

            clear_content_cache();
            set_platform(cached_sim);
            std::vector<int> got = scan_groups(cached.entries(), contents_match);
            std::vector<int> got_all = all_pairs(cached.entries(), contents_match);
            clear_content_cache();

            EXPECT_EQ(got, expected) << "seed " << seed << ", fail from " << fail_from;
            EXPECT_EQ(got_all, expected_all) << "seed " << seed << ", fail from " << fail_from;
            EXPECT_EQ(cached_sim.out_text(), plain_sim.out_text()) << "seed " << seed;
            EXPECT_EQ(cached_sim.files_open(), 0);
        }
    }
    set_platform(sim);
}

// Records kept for some positions only (spread over several words of the
// table that ranks them), or none, answer as records for every position.
TEST_F(content_cache_test, records_for_some_positions_answer_as_records_for_all) {
    struct case_t {
        const char* name;
        bool (*kept)(std::size_t pos);
    };
    const std::vector<case_t> cases = {
        {"every position", [](std::size_t) { return true; }},
        {"every third", [](std::size_t pos) { return pos % 3 == 0; }},
        {"past the first word", [](std::size_t pos) { return pos >= 64; }},
        {"none", [](std::size_t) { return false; }},
    };
    for (const case_t& c : cases) {
        dos_sim plain_sim;
        listed_files plain(plain_sim);
        dos_sim cached_sim;
        listed_files cached(cached_sim);
        for (listed_files* files : {&plain, &cached}) {
            for (int i = 0; i < 150; ++i) {
                std::string s(i % 3 == 0 ? 5000 : 30, 'x');
                s[i % 2 == 0 ? 10 : s.size() - 1] = static_cast<char>('a' + i % 7);
                files->add(s);
            }
        }
        set_platform(plain_sim);
        const std::vector<int> expected = all_pairs(plain.entries(), compare_entries);

        clear_content_cache();
        set_platform(cached_sim);
        cached_sim.set_worker_threads(4);
        std::vector<std::uint32_t> kept;
        std::vector<std::uint32_t> all;
        for (std::size_t pos : cached.entries().positions_) {
            all.push_back(static_cast<std::uint32_t>(pos));
            if (c.kept(pos)) kept.push_back(static_cast<std::uint32_t>(pos));
        }
        keep_records_for(kept);
        // A class is of one size, as every bucket compared is.
        std::vector<std::uint32_t> some;
        for (std::uint32_t pos : all) {
            if (file_list[pos].size == 30 && some.size() < 40) some.push_back(pos);
        }
        confirm_classes(position_sets(some, {static_cast<std::uint32_t>(some.size())}));
        const std::vector<int> got = all_pairs(cached.entries(), contents_match);
        clear_content_cache();

        EXPECT_EQ(got, expected) << c.name;
        EXPECT_EQ(cached_sim.out_text(), plain_sim.out_text()) << c.name;
        EXPECT_EQ(cached_sim.files_open(), 0) << c.name;
    }
    set_platform(sim);
}

TEST_F(content_cache_test, distinct_files_cost_a_bounded_number_of_opens_each) {
    struct case_t {
        const char* name;
        std::size_t size;
        std::size_t changed_at;  // the byte that tells the files apart
        std::size_t most_opens;
    };
    const std::vector<case_t> cases = {
        {"differ in the first block", 10000, 17, 200},
        {"differ only at the end", 10000, 9999, 400},
        {"small files", 6, 5, 200},
    };
    for (const case_t& c : cases) {
        clear_content_cache();
        dos_sim fresh;
        set_platform(fresh);
        listed_files files(fresh);
        for (int i = 0; i < 200; ++i) {
            std::string s(c.size, 'x');
            s[c.changed_at] = static_cast<char>(i);
            if (c.size < 10) s[0] = static_cast<char>(i >> 8);
            files.add(s);
        }
        std::vector<int> answers = scan_groups(files.entries(), contents_match);
        EXPECT_EQ(answers, std::vector<int>(200 * 199 / 2, 0)) << c.name;
        EXPECT_LE(fresh.opens().size(), c.most_opens) << c.name;
        EXPECT_EQ(fresh.out_text(), "") << c.name;
    }
    clear_content_cache();
    set_platform(sim);
}

TEST_F(content_cache_test, copies_cost_one_confirmation_each) {
    listed_files files(sim);
    const int classes = 20;
    for (int i = 0; i < 200; ++i) {
        std::string s(9000, 'x');
        s[8999] = static_cast<char>(i % classes);
        files.add(s);
    }
    std::vector<int> answers = scan_groups(files.entries(), contents_match);
    int matches = 0;
    for (int a : answers) matches += a;
    EXPECT_EQ(matches, 200 - classes);
    EXPECT_LE(sim.opens().size(), 2u * 200 + 2u * matches);
}

TEST_F(content_cache_test, equal_digests_are_confirmed_byte_by_byte) {
    listed_files files(sim);
    const file_entry& a = files.add(std::string(5000, 'a'));
    files.add(std::string(5000, 'a'));
    const file_entry& b = files.entries()[1];
    EXPECT_EQ(contents_match(a, b), 1);
    std::string changed(5000, 'a');
    changed[4999] = 'b';
    sim.set_contents(files.path(1), changed);
    sim.clear_records();
    EXPECT_EQ(contents_match(a, b), 0);
    ASSERT_EQ(sim.opens().size(), 2u);
    EXPECT_EQ(sim.opens()[0].path, files.path(0));
    EXPECT_EQ(sim.opens()[1].path, files.path(1));
}

TEST_F(content_cache_test, empty_files_match_without_any_allocation) {
    listed_files files(sim);
    for (int i = 0; i < 3; ++i) files.add("");
    EXPECT_EQ(all_pairs(files.entries(), contents_match), std::vector<int>(3, 1));
    EXPECT_TRUE(sim.allocations().empty());
}

TEST_F(content_cache_test, unopenable_file_prints_the_message_for_every_pair) {
    listed_files files(sim);
    for (int i = 0; i < 4; ++i) files.add(std::string(3, static_cast<char>('a' + i)));
    sim.fail_open(files.path(2));
    std::vector<int> answers = all_pairs(files.entries(), contents_match);
    EXPECT_EQ(answers, std::vector<int>(6, 0));
    std::string three_times;
    for (int i = 0; i < 3; ++i) three_times += "file compare failed to open both files\n";
    EXPECT_EQ(sim.out_text(), three_times);
}

TEST_F(content_cache_test, no_memory_ends_the_run_as_the_plain_comparison_does) {
    listed_files files(sim);
    const file_entry& a = files.add("abc");
    files.add("abd");
    sim.fail_allocations_from(1);
    try {
        contents_match(a, files.entries()[1]);
        FAIL() << "the run went on";
    } catch (const simulated_exit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(sim.out_text(), "could not allocate compare file buffers - file length = 3\n");
}

// A file rewritten in place while it is read: before, its last byte is
// not its partner's; after, its first. Bytes read across the change, the
// old first and the new last, are exactly the partner's.
struct changing_pair {
    std::string partner;
    std::string before;
    std::string after;
};

changing_pair changing_pair_of(std::size_t size) {
    std::mt19937 rng(7);
    changing_pair p{random_bytes(rng, size), {}, {}};
    p.before = p.after = p.partner;
    p.before.back() ^= 0x01;
    p.after.front() ^= 0x01;
    return p;
}

TEST_F(content_cache_test, bytes_read_across_a_change_never_match_on_any_path) {
    enum class path { digests_then_comparison, plain_comparison, classes_compared };
    struct case_t {
        const char* name;
        std::size_t size;
        std::int64_t change_after;  // bytes of the changing file read before it changes
        path how;
        bool changing_first;  // the changing file leads its class
        std::size_t held_open = SIDE_BY_SIDE;  // the others opened again each round
    };
    const std::vector<case_t> cases = {
        {"first-block digest", 3000, 1, path::digests_then_comparison, false},
        {"whole-contents digest", 10000, 6000, path::digests_then_comparison, false},
        {"plain comparison", 5000, 1, path::plain_comparison, false},
        {"side by side", 2 * HELD_BYTES, 1, path::classes_compared, false},
        {"side by side, led by the changing file", 2 * HELD_BYTES, 20000, path::classes_compared, true},
        {"in rounds, opened again each round", 2 * HELD_BYTES, 1, path::classes_compared, false, 1},
        {"in rounds, led by the changing file", 2 * HELD_BYTES, 1, path::classes_compared, true, 1},
        {"held in memory", 1000, 1, path::classes_compared, false},
        {"held in memory, led by the changing file", 1000, 500, path::classes_compared, true},
    };
    for (const case_t& c : cases) {
        clear_content_cache();
        matcher_sizes sizes;
        sizes.held_open = c.held_open;
        set_matcher_sizes(sizes);
        dos_sim fresh;
        set_platform(fresh);
        listed_files files(fresh);
        const changing_pair p = changing_pair_of(c.size);
        // Two copies of the partner, the changing file, and a copy of what
        // it holds after the change.
        if (c.changing_first) files.add(p.before);
        const file_entry& partner = files.add(p.partner);
        const file_entry& copy = files.add(p.partner);
        const file_entry& changing = c.changing_first ? files.entries()[0] : files.add(p.before);
        const file_entry& new_copy = files.add(p.after);
        const std::string changing_path = files.path(c.changing_first ? 0 : 2);
        // A change past the first block comes as the whole contents are
        // digested, the first block read unchanged before (the new copy's
        // first block differs, so only the first blocks are read).
        if (c.how == path::digests_then_comparison && c.change_after > 4096) {
            ASSERT_EQ(contents_match(changing, new_copy), 0) << c.name;
        }
        fresh.change_during_read(changing_path, c.change_after, p.after);
        if (c.how == path::plain_comparison) fresh.fail_allocations_from(65536);
        if (c.how == path::classes_compared) {
            std::vector<std::uint32_t> members;
            for (std::size_t pos : files.entries().positions_) members.push_back(static_cast<std::uint32_t>(pos));
            members.pop_back();  // the new copy is of another class
            confirm_classes(position_sets(members, {static_cast<std::uint32_t>(members.size())}));
        }
        EXPECT_EQ(contents_match(partner, changing), 0) << c.name;
        EXPECT_EQ(contents_match(changing, copy), 0) << c.name;
        EXPECT_EQ(contents_match(partner, copy), 1) << c.name;
        // Known changed for the run: it now holds the new copy's bytes, yet
        // it is never read again (its first block aside, for a change that
        // came later), nor matched.
        EXPECT_EQ(contents_match(changing, new_copy), 0) << c.name;
        EXPECT_EQ(contents_match(new_copy, changing), 0) << c.name;
        std::size_t opened_changing = 0;
        for (const auto& o : fresh.opens()) opened_changing += o.path == changing_path;
        EXPECT_EQ(opened_changing, c.change_after > 4096 && c.how == path::digests_then_comparison ? 2u : 1u)
            << c.name;
        EXPECT_EQ(fresh.contents(changing_path), p.after) << c.name << ": the change happened";
        EXPECT_EQ(fresh.out_text(), "") << c.name;
        EXPECT_EQ(fresh.files_open(), 0) << c.name;
    }
    set_matcher_sizes({});
    clear_content_cache();
    set_platform(sim);
}

TEST_F(content_cache_test, names_exchanged_on_a_share_between_rounds_never_make_a_false_pair) {
    // A class larger than the files held open between rounds, on a share
    // whose server exchanges two of its files while the class is read: a
    // name reopened for a later round would deliver the other file's bytes.
    struct case_t {
        const char* name;
        std::size_t files_per_reader;
    };
    const std::vector<case_t> cases = {
        {"room for every member", SIZE_MAX},
        {"room for two files at once", 2},
    };
    for (const case_t& c : cases) {
        clear_content_cache();
        matcher_sizes sizes;
        sizes.held_open = 1;
        set_matcher_sizes(sizes);
        dos_sim fresh;
        fresh.set_files_per_reader(c.files_per_reader);
        set_platform(fresh);
        listed_files files(fresh);
        std::mt19937 rng(11);
        // Three files alike in their first rounds' blocks: mixed, early
        // bytes of one with late bytes of the other.
        const std::string base = random_bytes(rng, 2 * HELD_BYTES);
        std::string early = base;
        std::string late = base;
        early[10000] ^= 0x01;
        late[200000] ^= 0x01;
        std::string mixed = early;
        mixed[200000] ^= 0x01;
        const file_entry& held = files.add(mixed);
        const file_entry& first = files.add(early);
        const file_entry& second = files.add(late);
        fresh.set_untrusted_device(device_of(held));
        // Once the rounds are past the byte where early differs.
        fresh.on_read(files.path(0), 4096 + 65536, [&] { fresh.exchange_unseen(files.path(1), files.path(2)); });
        std::vector<std::uint32_t> members;
        for (std::size_t pos : files.entries().positions_) members.push_back(static_cast<std::uint32_t>(pos));
        confirm_classes(position_sets(members, {3}));
        EXPECT_EQ(contents_match(held, first), 0) << c.name;
        EXPECT_EQ(contents_match(held, second), 0) << c.name;
        EXPECT_EQ(contents_match(first, second), 0) << c.name;
        EXPECT_EQ(fresh.contents(files.path(1)), late) << c.name << ": the files were exchanged";
        EXPECT_EQ(fresh.out_text(), "") << c.name;
        EXPECT_EQ(fresh.files_open(), 0) << c.name;
    }
    set_matcher_sizes({});
    clear_content_cache();
    set_platform(sim);
}

TEST_F(content_cache_test, names_of_one_file_are_read_once_for_all_of_them) {
    struct case_t {
        const char* name;
        std::size_t size;
        std::size_t names;  // of the linked file
        std::uint64_t most_read;  // bytes read through all its names
        std::size_t held_open = SIDE_BY_SIDE;
    };
    const std::vector<case_t> cases = {
        {"side by side", 2 * HELD_BYTES, 13, 2 * HELD_BYTES},
        {"in rounds, opened again each round", 2 * HELD_BYTES, 20, 2 * HELD_BYTES, 2},
        {"held in memory", 1000, 13, 1000},
    };
    for (const case_t& c : cases) {
        clear_content_cache();
        matcher_sizes sizes;
        sizes.held_open = c.held_open;
        set_matcher_sizes(sizes);
        dos_sim fresh;
        set_platform(fresh);
        listed_files files(fresh);
        std::mt19937 rng(3);
        const std::string bytes = random_bytes(rng, c.size);
        std::string other = bytes;
        other.back() ^= 0x01;
        // Its first name, a copy, other names, a file that differs at the end.
        files.add(bytes);
        files.add(bytes);
        for (std::size_t k = 1; k < c.names; ++k) files.add_link(0);
        files.add(other);
        std::vector<std::uint32_t> members;
        for (std::size_t pos : files.entries().positions_) members.push_back(static_cast<std::uint32_t>(pos));
        confirm_classes(position_sets(members, {static_cast<std::uint32_t>(members.size())}));
        const auto names_read = [&] {
            std::uint64_t read = 0;
            for (const auto& r : fresh.reads()) {
                const bool copy = r.path == files.path(1) || r.path == files.path(files.entries().size() - 1);
                if (!copy && r.result > 0) read += static_cast<std::uint64_t>(r.result);
            }
            return read;
        };
        EXPECT_EQ(names_read(), c.most_read) << c.name;
        // Names of one file are equal to each other and to its copy.
        const std::size_t reads = fresh.reads().size();
        const listed_files::view& list = files.entries();
        for (std::size_t a = 0; a < list.size(); ++a) {
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                const bool differs = a == list.size() - 1 || b == list.size() - 1;
                EXPECT_EQ(contents_match(list[a], list[b]), differs ? 0 : 1) << c.name << " " << a << " " << b;
            }
        }
        // After the comparison every pair is settled unread.
        EXPECT_EQ(fresh.reads().size(), reads) << c.name;
        EXPECT_EQ(fresh.out_text(), "") << c.name;
        EXPECT_EQ(fresh.files_open(), 0) << c.name;
    }
    set_matcher_sizes({});
    clear_content_cache();
    set_platform(sim);
}

// Records belong to positions of the list as it stands: once the list
// changes (a new run, a new sort), what was learnt is forgotten first.
TEST_F(content_cache_test, records_are_learnt_afresh_once_forgotten) {
    listed_files files(sim);
    files.add("same");
    files.add("diff");
    files.add("same");
    listed_files::view& list = files.entries();
    EXPECT_EQ(contents_match(list[0], list[1]), 0);
    list[1] = list[2];
    clear_content_cache();
    EXPECT_EQ(contents_match(list[0], list[1]), 1);
}

}  // namespace
}  // namespace vemo
