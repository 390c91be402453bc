#include "catalogue/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "platform/dos_sim.h"

namespace vemo {
namespace {

struct walk_item {
    const char* dir;
    const char* name;
    std::int64_t size;
    std::uint16_t date;
    std::uint16_t time;
};

// Files in walk order; the inode records the walk position so ties can be told apart.
void list_in_walk_order(const std::vector<walk_item>& items) {
    clear_file_list();
    std::uint64_t walk = 0;
    for (const auto& item : items) {
        find_record rec;
        rec.name = item.name;
        rec.size = item.size;
        rec.date = item.date;
        rec.time = item.time;
        rec.id = {1, walk++};
        add_file_to_list(keep_dir_path(item.dir, 0), rec);
    }
}

std::vector<std::uint64_t> walk_positions() {
    std::vector<std::uint64_t> order;
    for (const auto& e : file_list) order.push_back(e.inode);
    return order;
}

constexpr std::uint16_t D2000 = (20 << 9) | (1 << 5) | 1;
constexpr std::uint16_t D2050 = (70 << 9) | (1 << 5) | 1;

const std::vector<walk_item> ITEMS = {
    {"C:\\OLD", "README.TXT", 10, D2000, 100},  // 0
    {"C:\\DOCS", "README.TXT", 10, D2000, 100}, // 1
    {"C:\\DOCS", "A.C", 30, D2050, 0},          // 2
    {"C:\\OLD", "Z.C", 30, D2000, 100},         // 3
    {"C:\\DOCS", "README.TXT", 10, D2000, 100}, // 4: same key as 1 (tree named twice)
    {"C:\\A", "Z.C", 5, D2050, 0},              // 5
};

// The sort spreads long lists over the platform's worker threads.
dos_sim& host_with_readers(unsigned readers) {
    static dos_sim sim;
    sim.set_worker_threads(readers);
    set_platform(sim);
    return sim;
}

TEST(file_list, order_under_each_key_and_direction) {
    host_with_readers(1);
    struct order_case {
        std::uint8_t key;
        std::uint8_t descending;
        std::vector<std::uint64_t> expected;
    } cases[] = {
        {SORT_NAME, 0, {2, 1, 4, 0, 5, 3}},
        {SORT_NAME, 1, {3, 5, 0, 1, 4, 2}},
        {SORT_SIZE, 0, {5, 1, 4, 0, 2, 3}},
        {SORT_SIZE, 1, {3, 2, 0, 1, 4, 5}},
        {SORT_DATE, 0, {1, 4, 0, 3, 2, 5}},
        {SORT_DATE, 1, {5, 2, 3, 0, 1, 4}},
    };
    for (const auto& c : cases) {
        options = {};
        options.sort_key = c.key;
        options.descending = c.descending;
        list_in_walk_order(ITEMS);
        sort_file_list();
        EXPECT_EQ(walk_positions(), c.expected) << "key " << int(c.key) << " desc " << int(c.descending);
    }
}

TEST(file_list, times_compare_by_sign_and_late_dates_stay_after_early_ones) {
    file_entry early{}, late{}, same{};
    early.date = D2000;
    late.date = D2050;  // top bit of the date word set
    same.date = D2000;
    EXPECT_LT(compare_file_times(early, late), 0);
    EXPECT_GT(compare_file_times(late, early), 0);
    EXPECT_EQ(compare_file_times(early, same), 0);
    same.time = 1;  // two seconds later
    EXPECT_LT(compare_file_times(early, same), 0);
}

// Inserting one by one behind every entry that precedes the new one is the
// order's definition; the single stable sort must agree with it everywhere.
std::vector<std::uint64_t> insertion_order() {
    const std::vector<file_entry> unsorted(file_list.begin(), file_list.end());
    std::vector<file_entry> list;
    for (const auto& e : unsorted) {
        std::size_t at = 0;
        while (at < list.size() && entry_precedes(list[at], e)) ++at;
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e);
    }
    std::vector<std::uint64_t> order;
    for (const auto& e : list) order.push_back(e.inode);
    return order;
}

// Lists items and sorts them: the order must be that of a stable sort of
// the entries themselves, ties in walk order.
void expect_sorted_as_stable_sort(const std::vector<walk_item>& items) {
    list_in_walk_order(items);
    std::vector<file_entry> expected(file_list.begin(), file_list.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const file_entry& a, const file_entry& b) { return !entry_precedes(b, a); });
    sort_file_list();
    ASSERT_EQ(file_list.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(file_list[k].inode, expected[k].inode) << "at " << k;
    }
    // Neighbours agreeing on the leading field share one name pointer
    // exactly when their names are equal.
    for (std::size_t k = 1; k < file_list.size(); ++k) {
        const file_entry& a = file_list[k - 1];
        const file_entry& b = file_list[k];
        const bool leading_equal = options.sort_key == SORT_SIZE   ? a.size == b.size
                                   : options.sort_key == SORT_DATE ? compare_file_times(a, b) == 0
                                                                   : true;
        if (leading_equal) {
            ASSERT_EQ(same_name_in_order(a, b), std::string(a.name) == std::string(b.name)) << "at " << k;
        }
    }
}

// Runs check under every sort key, ascending and descending.
template <typename Check>
void for_each_order(Check check) {
    for (std::uint8_t key : {SORT_NAME, SORT_SIZE, SORT_DATE}) {
        for (std::uint8_t desc : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "key " << int{key} << (desc ? " descending" : ""));
            options = {};
            options.sort_key = key;
            options.descending = desc;
            check();
        }
    }
}

TEST(file_list, single_sort_equals_insertion_on_random_lists) {
    host_with_readers(1);
    std::mt19937 rng(7);
    const char* dirs[] = {"C:\\", "C:\\A", "C:\\A\\B", "D:\\A"};
    // Names that end, or first differ, on either side of each eight bytes
    // and four bytes, where the sort's leading numbers hand over to the names.
    const char* names[] = {"A",           "B",           "README",       "a",
                           "\xE9T\xC9",    "LONG",        "LONGNAME",     "LONGNAMF",
                           "LONGNAME.C",  "LONGNAME.D",  "0123456789AB", "0123456789AC",
                           "0123456789ABCDEF", "0123456789ABXDEF", "0123456789ABCDEFG",
                           "0123456789ABCDEFH", "0123456789ABCDEF\xE9"};
    constexpr std::size_t NAMES = std::size(names);
    for (int round = 0; round < 60; ++round) {
        std::vector<walk_item> items;
        for (int i = 0; i < 40; ++i) {
            items.push_back({dirs[rng() % 4], names[rng() % NAMES], static_cast<std::int64_t>(rng() % 3),
                             static_cast<std::uint16_t>(rng() % 2 ? D2000 : D2050),
                             static_cast<std::uint16_t>(rng() % 3)});
        }
        for_each_order([&] {
            list_in_walk_order(items);
            std::vector<std::uint64_t> expected = insertion_order();
            sort_file_list();
            ASSERT_EQ(walk_positions(), expected) << "round " << round;
        });
    }
}

// Lists long enough to be dealt byte by byte: names sharing prefixes of
// every length with bytes above 0x7F, sizes spread over many bytes, dates
// over the years, every key ascending and descending, on one thread and
// several. The order must be that of a stable sort of the entries.
TEST(file_list, long_random_lists_sort_as_the_stable_sort_does) {
    std::mt19937 rng(31);
    const char letters[] = {'A', 'B', '0', '\xE9'};
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        std::string name(1 + rng() % 20, 'A');
        for (char& c : name) c = letters[rng() % 4];
        names.push_back(name);
    }
    const char* dirs[] = {"C:\\", "C:\\A", "D:\\A"};
    std::vector<walk_item> items;
    for (int i = 0; i < 20'000; ++i) {
        const std::int64_t size = rng() % 4 == 0 ? rng() % 3 : static_cast<std::int64_t>(rng()) << (rng() % 24);
        items.push_back({dirs[rng() % 3], names[rng() % names.size()].c_str(), size,
                         static_cast<std::uint16_t>(((rng() % 100) << 9) | (1 << 5) | (1 + rng() % 28)),
                         static_cast<std::uint16_t>(rng() % 3)});
    }
    for_each_order([&] {
        for (unsigned readers : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << readers << " readers");
            host_with_readers(readers);
            expect_sorted_as_stable_sort(items);
        }
    });
}

// Long lists are sorted in runs on several threads and merged: the result
// must be the one stable sort's, ties in walk order included.
TEST(file_list, runs_sorted_on_several_threads_merge_into_the_one_stable_order) {
    std::mt19937 rng(11);
    const char* dirs[] = {"C:\\", "C:\\A", "D:\\A"};
    const char* names[] = {"A", "B", "README", "a"};
    std::vector<walk_item> items;
    for (int i = 0; i < 40'000; ++i) {
        items.push_back({dirs[rng() % 3], names[rng() % 4], static_cast<std::int64_t>(rng() % 5),
                         static_cast<std::uint16_t>(rng() % 2 ? D2000 : D2050),
                         static_cast<std::uint16_t>(rng() % 3)});
    }
    for_each_order([&] {
        host_with_readers(1);
        list_in_walk_order(items);
        sort_file_list();
        const std::vector<std::uint64_t> one_thread = walk_positions();
        for (unsigned readers : {2u, 3u, 7u}) {
            host_with_readers(readers);
            list_in_walk_order(items);
            sort_file_list();
            ASSERT_EQ(walk_positions(), one_thread) << readers << " readers";
        }
    });
}

// Several runs of the parallel sort, full of entries equal in every key:
// the order must be that of a stable sort of the entries themselves.
TEST(file_list, many_equal_keys_over_several_runs_keep_walk_order) {
    std::mt19937 rng(23);
    const char* dirs[] = {"C:\\", "C:\\A"};
    const char* names[] = {"A", "B"};
    std::vector<walk_item> items;
    for (int i = 0; i < 70'000; ++i) {
        items.push_back({dirs[rng() % 2], names[rng() % 2], static_cast<std::int64_t>(rng() % 2),
                         D2000, static_cast<std::uint16_t>(rng() % 2)});
    }
    for_each_order([&] {
        for (unsigned readers : {1u, 4u, 7u}) {
            SCOPED_TRACE(testing::Message() << readers << " readers");
            host_with_readers(readers);
            expect_sorted_as_stable_sort(items);
        }
    });
}

// Entries moved to the slots parked in their directories, a permutation
// starting anywhere in a block: over one slot, one block, and many blocks
// with partial ones at both ends.
TEST(file_list, entries_move_to_their_destinations_from_any_first_slot) {
    std::mt19937 rng(5);
    constexpr std::size_t B = entry_blocks::BLOCK_SIZE;
    const struct {
        std::size_t base, count;
    } cases[] = {{0, 1}, {0, B}, {0, B + 1}, {100, 3 * B}, {B - 1, 2}, {B + 7, 4 * B + 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "base " << c.base << ", " << c.count << " slots");
        entry_blocks list;
        for (std::size_t k = 0; k < c.base + c.count; ++k) {
            file_entry e{};
            e.inode = k;
            list.push_back(e);
        }
        std::vector<std::uint32_t> wanted(c.count);
        for (std::size_t k = 0; k < c.count; ++k) wanted[k] = static_cast<std::uint32_t>(c.base + k);
        std::shuffle(wanted.begin(), wanted.end(), rng);
        for (std::size_t k = 0; k < c.count; ++k) list[c.base + k].dir = dir_ref::of_number(wanted[k]);
        list.move_entries(c.base, c.count);
        for (std::size_t k = 0; k < c.base; ++k) ASSERT_EQ(list[k].inode, k);
        for (std::size_t k = 0; k < c.count; ++k) {
            ASSERT_EQ(list[wanted[k]].inode, c.base + k) << "slot " << c.base + k;
            ASSERT_EQ(list[wanted[k]].dir.number(), wanted[k]) << "slot " << c.base + k;
        }
    }
}

// Names fill many blocks of the store, one longer than a block among them;
// each must still read back as given once the list has grown past it.
TEST(file_list, names_spanning_many_store_blocks_read_back_intact) {
    std::vector<std::string> names;
    for (int i = 0; i < 30'000; ++i) names.push_back("N" + std::to_string(i) + std::string(i % 23, 'x'));
    names[12'345] = std::string(100'000, 'L');
    for (int round = 0; round < 2; ++round) {
        clear_file_list();
        const listed_dir* dir = keep_dir_path("C:\\", 0);
        for (const std::string& name : names) {
            find_record rec;
            rec.name = name;
            add_file_to_list(dir, rec);
        }
        ASSERT_EQ(file_list.size(), names.size());
        for (std::size_t k = 0; k < names.size(); ++k) ASSERT_EQ(std::string(file_list[k].name), names[k]) << k;
    }
}

// A name that ends on the last byte of its block is read a word at a time
// past its NUL by the sort: into the block's slack, never past the block
// (the sanitizers' build tells).
TEST(file_list, names_ending_a_name_block_sort_as_their_bytes_say) {
    host_with_readers(1);
    options = {};
    clear_file_list();
    std::vector<std::string> names;
    std::size_t used = 0;
    for (; used + 16 <= list_tables::NAME_BLOCK - 2; used += 16) names.push_back(std::string(15, static_cast<char>('B' + names.size() % 20)));
    names.push_back(std::string(list_tables::NAME_BLOCK - 2 - used - 1, 'C'));
    names.push_back("Z");
    names.push_back("A");  // the next block's first
    const listed_dir* dir = keep_dir_path("C:\\", 0);
    for (const std::string& name : names) {
        find_record rec;
        rec.name = name;
        add_file_to_list(dir, rec);
    }
    ASSERT_EQ(static_cast<const char*>(file_list[names.size() - 2].name) + 2,
              static_cast<const char*>(file_list[0].name) + list_tables::NAME_BLOCK);
    sort_file_list();
    std::vector<std::string> sorted(names);
    std::stable_sort(sorted.begin(), sorted.end());
    for (std::size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(std::string(file_list[k].name), sorted[k]) << k;
}

// Entries refer to directories by number: a record made by keep_dir_path,
// one made elsewhere (numbered when first referred to), and one numbered
// before the list was cleared, whose old number now belongs to another.
TEST(file_list, directory_references_read_back_their_own_records) {
    clear_file_list();
    const listed_dir own{"C:\\OWN", 0};
    const listed_dir* kept = keep_dir_path("C:\\KEPT", 0);
    file_entry e{};
    EXPECT_EQ(static_cast<const listed_dir*>(e.dir), nullptr);
    e.dir = &own;
    EXPECT_EQ(static_cast<const listed_dir*>(e.dir), &own);
    e.dir = kept;
    EXPECT_EQ(e.dir->path, "C:\\KEPT");
    clear_file_list();
    const listed_dir* first = keep_dir_path("C:\\FIRST", 0);
    const listed_dir* second = keep_dir_path("C:\\SECOND", 0);
    e.dir = &own;
    EXPECT_EQ(e.dir->path, "C:\\OWN");
    e.dir = first;
    EXPECT_EQ((*e.dir).path, "C:\\FIRST");
    e.dir = second;
    EXPECT_EQ(e.dir->path, "C:\\SECOND");
    clear_file_list();
}

// Sorted for a comparison of contents after a walk of several readers, the
// list keeps one copy of each name its neighbours share and frees the rest:
// every entry still reads its own name back, neighbours of one name share
// that copy, and a name kept later goes to a live block.
TEST(file_list, names_compacted_after_a_sort_for_contents_read_back_intact) {
    host_with_readers(3);
    options = {};
    options.match_flags = MATCH_CONTENTS;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("N" + std::to_string(i % 700) + std::string(i % 5, 'x'));
    names[1234] = std::string(6000, 'L');
    clear_file_list();
    const char* dirs[] = {"C:\\", "C:\\A", "D:\\B"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        find_record rec;
        rec.name = names[i];
        rec.id = {1, i};
        add_file_to_list(keep_dir_path(dirs[i % 3], 0), rec);
    }
    sort_file_list();
    for (std::size_t k = 0; k < file_list.size(); ++k) {
        const file_entry& e = file_list[k];
        ASSERT_EQ(std::string(e.name), names[e.inode]) << k;
        if (k > 0 && std::string(e.name) == std::string(file_list[k - 1].name)) {
            EXPECT_EQ(e.name, file_list[k - 1].name) << k;
        }
    }
    EXPECT_EQ(std::string(keep_name("LATER.TXT")), "LATER.TXT");
    options = {};
}

// The record rebuilt for the platform's checks is the one the walk listed,
// whichever of several devices it came from.
TEST(file_list, records_rebuilt_from_entries_match_the_listed_ones) {
    clear_file_list();
    const listed_dir* dir = keep_dir_path("C:\\", 0);
    struct listed {
        std::uint64_t device;
        std::uint64_t inode;
        std::int64_t size;
        std::uint8_t attrib;
    } cases[] = {
        {7, 1, 0, 0},
        {7, 2, 1, ATTR_READ_ONLY},
        {UINT64_MAX, 3, INT64_MAX, ATTR_HIDDEN | ATTR_ARCHIVE},
        {7, 4, 5, 0},
        {0, UINT64_MAX, 6, ATTR_SYSTEM},
        {UINT64_MAX, 6, 7, 0},
    };
    std::vector<find_record> records;
    for (const auto& c : cases) {
        find_record rec;
        rec.name = "F" + std::to_string(records.size());
        rec.attrib = c.attrib;
        rec.size = c.size;
        rec.date = static_cast<std::uint16_t>(D2050 + records.size());
        rec.time = static_cast<std::uint16_t>(records.size());
        rec.id = {c.device, c.inode};
        rec.stamp = {static_cast<std::int64_t>(c.inode) * 3, -static_cast<std::int64_t>(c.inode)};
        add_file_to_list(dir, rec);
        records.push_back(rec);
    }
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k);
        const find_record back = find_record_of(file_list[k]);
        const find_record& rec = records[k];
        EXPECT_EQ(back.name, rec.name);
        EXPECT_EQ(back.attrib, rec.attrib);
        EXPECT_EQ(back.size, rec.size);
        EXPECT_EQ(back.date, rec.date);
        EXPECT_EQ(back.time, rec.time);
        EXPECT_EQ(back.id, rec.id);
        EXPECT_EQ(back.stamp, rec.stamp);
    }
}

// An entry has 16 bits for its device: 65,536 devices are told apart, the
// next one ends the run with a message that says so.
TEST(file_list, the_65537th_device_ends_the_run_with_a_message_of_its_own) {
    dos_sim& sim = host_with_readers(1);
    sim.clear_output();
    clear_file_list();
    const listed_dir* dir = keep_dir_path("C:\\", 0);
    constexpr std::uint64_t most = 65536;
    auto device_number = [](std::uint64_t k) { return k * 0x9E3779B97F4A7C15; };
    find_record rec;
    rec.name = "F";
    for (std::uint64_t k = 0; k < most; ++k) {
        rec.id = {device_number(k), k};
        add_file_to_list(dir, rec);
    }
    // A device met before is no new one.
    rec.id = {device_number(0), most};
    add_file_to_list(dir, rec);
    ASSERT_EQ(file_list.size(), most + 1);
    for (std::uint64_t k : {std::uint64_t{0}, std::uint64_t{1}, most - 1, most}) {
        EXPECT_EQ(device_of(file_list[k]), device_number(k == most ? 0 : k)) << k;
    }
    EXPECT_EQ(sim.out_text(), "");
    rec.id = {device_number(most), most + 1};
    try {
        add_file_to_list(dir, rec);
        ADD_FAILURE() << "the run went on";
    } catch (const simulated_exit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(sim.out_text(), "add_file_to_list: more than 65536 devices\n");
    clear_file_list();
    sim.clear_output();
}

}  // namespace
}  // namespace vemo
