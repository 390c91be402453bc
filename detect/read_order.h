// The order files are best read in: by directory, in the order the walk
// met the directories, and within one by identity. That follows where they
// lie on disk, as file systems place a directory's files together, so a
// disk that seeks reads them in one sweep; and each reader mostly stays in
// one directory. Ties go by list position, so the order is one order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/parallel.h"

namespace vemo {

// What the order compares of one listed file, copied out of the entry and
// its directory once, so that a sort compares keys and follows no pointer.
struct read_key {
    std::uint32_t dir;  // the directory's handle
    std::uint16_t device;
    std::uint64_t inode;
    std::uint32_t pos;
    friend auto operator<=>(const read_key& a, const read_key& b) {
        if (a.dir != b.dir) return a.dir <=> b.dir;
        if (a.device != b.device) return a.device <=> b.device;
        if (a.inode != b.inode) return a.inode <=> b.inode;
        return a.pos <=> b.pos;
    }
    friend bool operator==(const read_key&, const read_key&) = default;
};

read_key read_key_of(std::uint32_t pos);

// Lists shorter than this are keyed and sorted on the calling thread alone.
inline constexpr std::size_t PARALLEL_SORT_FROM = std::size_t{1} << 15;

// Sorts items by operator<, on up to threads threads: slices sorted side by
// side, then merged pairwise, each round's merges side by side.
template <typename T>
void sort_on_threads(std::vector<T>& items, unsigned threads) {
    const std::size_t n = items.size();
    std::size_t slices = std::min<std::size_t>(threads, n / (PARALLEL_SORT_FROM / 2));
    if (slices <= 1) {
        std::sort(items.begin(), items.end());
        return;
    }
    std::vector<std::size_t> bounds(slices + 1);
    for (std::size_t s = 0; s <= slices; ++s) bounds[s] = n * s / slices;
    run_parallel(slices, threads, [&](index_queue& queue) {
        for (std::size_t s = queue.take(); s < queue.count(); s = queue.take()) {
            std::sort(items.begin() + bounds[s], items.begin() + bounds[s + 1]);
        }
    });
    std::vector<T> other(n);
    while (slices > 1) {
        const std::size_t pairs = (slices + 1) / 2;
        run_parallel(pairs, threads, [&](index_queue& queue) {
            for (std::size_t p = queue.take(); p < queue.count(); p = queue.take()) {
                const std::size_t from = bounds[2 * p];
                const std::size_t mid = bounds[std::min(2 * p + 1, slices)];
                const std::size_t to = bounds[std::min(2 * p + 2, slices)];
                std::merge(items.begin() + from, items.begin() + mid, items.begin() + mid, items.begin() + to,
                           other.begin() + from);
            }
        });
        items.swap(other);
        for (std::size_t p = 0; p < pairs; ++p) bounds[p] = bounds[2 * p];
        bounds[pairs] = n;
        slices = pairs;
    }
}

// The read keys of positions, in their order, made on the worker threads
// for a long list.
std::vector<read_key> read_keys_of(std::span<const std::uint32_t> positions);

}  // namespace vemo
