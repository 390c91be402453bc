/*
 * Checks the threaded sort and the threaded making of keys against a plain std::sort of the same
 * data. The first test sorts bare numbers; the second fills the global file_list, makes keys from
 * it and sorts them, so it clears the list before and after.
 */
#include "detect/read_order.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <tuple>
#include <vector>

#include "catalogue/file_list.h"
#include "platform/dos_sim.h"

namespace vemo {
namespace {

TEST(read_order, sorting_on_threads_gives_the_order_of_one_sort) {
    std::mt19937_64 rng(7);
    // The lengths lie around the point where slicing starts: 32767 items give one slice and 32768
    // give two if threads allow. The longest gives six slices on 8 threads, and three on 3, where
    // the odd last slice is merged with an empty one.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, PARALLEL_SORT_FROM - 1, PARALLEL_SORT_FROM,
                          3 * PARALLEL_SORT_FROM + 7}) {
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            std::vector<std::uint64_t> items(n);
            for (std::uint64_t& x : items) x = rng() % (n / 4 + 1);  // many ties
            std::vector<std::uint64_t> expected = items;
            std::sort(expected.begin(), expected.end());
            sort_on_threads(items, threads);
            EXPECT_EQ(items, expected) << n << " items, " << threads << " threads";
        }
    }
}

// Entries spread over directories, with names of one file and equal
// inodes on other devices, in a list long enough to be keyed and sorted on
// the worker threads: the order is the one a sort comparing the entries
// themselves gives.
TEST(read_order, keys_made_on_threads_give_the_order_of_the_entries) {
    dos_sim sim;
    sim.set_worker_threads(6);
    set_platform(sim);
    clear_file_list();
    std::deque<listed_dir> dirs;
    for (dir_handle h = 0; h < 50; ++h) dirs.push_back({"D", (h * 17) % 50});
    std::mt19937 rng(3);
    const std::size_t n = 2 * PARALLEL_SORT_FROM + 11;
    entry_writer writer;
    for (std::size_t i = 0; i < n; ++i) {
        find_record record;
        record.name = "F";
        record.id.device = rng() % 3;
        record.id.inode = rng() % 2000;
        file_entry e = writer.make_entry(record);
        e.dir = &dirs[rng() % dirs.size()];
        file_list.push_back(e);
    }
    std::vector<std::uint32_t> positions;
    // Every third index is skipped and the positions run downwards, leaving 43698, still enough
    // for the threads.
    for (std::size_t i = 0; i < n; i += 1 + i % 3) positions.push_back(static_cast<std::uint32_t>(n - 1 - i));
    std::vector<std::uint32_t> expected = positions;
    std::sort(expected.begin(), expected.end(), [](std::uint32_t a, std::uint32_t b) {
        const file_entry& x = file_list[a];
        const file_entry& y = file_list[b];
        // The position breaks ties, so just one order is right.
        return std::tie(x.dir->handle, x.device, x.inode, a) < std::tie(y.dir->handle, y.device, y.inode, b);
    });
    std::vector<read_key> keys = read_keys_of(positions);
    sort_on_threads(keys, 6);
    std::vector<std::uint32_t> sorted;
    for (const read_key& k : keys) sorted.push_back(k.pos);
    EXPECT_EQ(sorted, expected);
    // The entries point into dirs, so they are dropped before it goes out of scope.
    clear_file_list();
}

}  // namespace
}  // namespace vemo
