#include "catalogue/file_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/run_options.h"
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
    const char* names[] = {"A", "B", "README", "a", "\xE9T\xC9"};
    for (int round = 0; round < 60; ++round) {
        std::vector<walk_item> items;
        for (int i = 0; i < 40; ++i) {
            items.push_back({dirs[rng() % 4], names[rng() % 5], static_cast<std::int64_t>(rng() % 3),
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

}  // namespace
}  // namespace vemo
