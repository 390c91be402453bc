// The run's order of the list: the key tuples the sort key selects, and a
// stable sort of the whole list by them that deals items by the bytes of
// their leading keys and, on a large list, shares the work among threads.
#include "catalogue/list_order.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <deque>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "cli/run_options.h"
#include "platform/parallel.h"

namespace vemo {

namespace {

// Counted on the sorting threads: a deal costs two passes over more than
// a few dozen items, the count one relaxed add.
std::atomic<std::size_t> radix_deals{0};
std::size_t parallel_sorts = 0;

int compare_names(const file_entry& a, const file_entry& b) {
    int c = std::strcmp(a.name, b.name);
    return (c > 0) - (c < 0);
}

int compare_dirs(const listed_dir* a, const listed_dir* b) {
    if (a == b) return 0;
    int c = a->path.compare(b->path);
    return (c > 0) - (c < 0);
}

// Three-way comparison of the key tuples the sort key selects.
int compare_keys(const file_entry& a, const file_entry& b) {
    int c = 0;
    if (options.sort_key == SORT_SIZE) {
        c = (a.size > b.size) - (a.size < b.size);
    } else if (options.sort_key == SORT_DATE) {
        c = compare_file_times(a, b);
    }
    if (c == 0) c = compare_names(a, b);
    if (c == 0) c = compare_dirs(a.dir, b.dir);
    return c;
}

// The first 16 bytes of a name, padded with NULs, as two numbers that
// order as strcmp does.
struct name_head {
    std::uint64_t first;
    std::uint64_t second;
};

name_head name_head_of(const char* name) {
    // One copy of the name's length, where a loop over its bytes would
    // stop at a different byte for each name.
    unsigned char bytes[16] = {};
    std::memcpy(bytes, name, strnlen(name, sizeof bytes));
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, bytes, 8);
    std::memcpy(&second, bytes + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
        first = __builtin_bswap64(first);
        second = __builtin_bswap64(second);
    }
    return {first, second};
}

// Two numbers whose order agrees with the sort key's wherever they differ:
// almost every comparison is settled by them without reaching the names.
struct leading_key {
    std::uint64_t high;
    std::uint64_t low;
    friend auto operator<=>(const leading_key&, const leading_key&) = default;
};

leading_key leading_key_of(const file_entry& e) {
    const name_head head = name_head_of(e.name);
    switch (options.sort_key) {
        case SORT_SIZE: return {static_cast<std::uint64_t>(e.size), head.first};
        case SORT_DATE:
            // The date, then name bytes 0 to 3 and 4 to 11.
            return {std::uint64_t{timestamp_of(e)} << 32 | head.first >> 32, head.first << 32 | head.second >> 32};
        default: return {head.first, head.second};
    }
}

// Name bytes the leading key holds under each sort key.
unsigned name_bytes_in_key() {
    switch (options.sort_key) {
        case SORT_SIZE: return 8;
        case SORT_DATE: return 12;
        default: return 16;
    }
}

struct sort_item {
    leading_key key;
    std::uint32_t dir;    // the entry's directory's rank by path
    std::uint32_t index;  // its walk position
};

// Ranks the entries' directories by path, equal paths alike, so that ties
// on the name are settled by a number instead of two paths.
std::unordered_map<const listed_dir*, std::uint32_t> rank_dirs(const std::deque<listed_dir>& store) {
    // Every directory kept, with files or without: a pass over the store
    // of a few thousand where one over the entries would read millions.
    std::unordered_map<const listed_dir*, std::uint32_t> rank;
    std::vector<const listed_dir*> dirs;
    dirs.reserve(store.size());
    for (const listed_dir& dir : store) dirs.push_back(&dir);
    std::sort(dirs.begin(), dirs.end(), [](const listed_dir* a, const listed_dir* b) { return compare_dirs(a, b) < 0; });
    rank.reserve(dirs.size());
    std::uint32_t r = 0;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        if (k > 0 && compare_dirs(dirs[k - 1], dirs[k]) != 0) ++r;
        rank[dirs[k]] = r;
    }
    return rank;
}

// The order of sort items: by leading key, then by the rest of the name
// and the directory, then by walk position, which makes it total.
class item_order {
public:
    item_order() : descending_(options.descending != 0), name_in_key_(name_bytes_in_key()) {}

    bool descending() const { return descending_; }

    bool operator()(const sort_item& a, const sort_item& b) const {
        if (a.key != b.key) return (a.key < b.key) != descending_;
        int c = compare_rest(a, b);
        if (c != 0) return descending_ ? c > 0 : c < 0;
        return a.index < b.index;
    }

    // For items of equal keys: whether their names are equal too.
    bool same_rest_of_name(const sort_item& a, const sort_item& b) const { return compare_rest_of_names(a, b) == 0; }

private:
    int compare_rest_of_names(const sort_item& a, const sort_item& b) const {
        // Equal keys whose last name byte is NUL hold two whole names, equal.
        if ((a.key.low & 0xFF) == 0) return 0;
        const int c = std::strcmp(file_list[a.index].name + name_in_key_, file_list[b.index].name + name_in_key_);
        return (c > 0) - (c < 0);
    }
    int compare_rest(const sort_item& a, const sort_item& b) const {
        const int c = compare_rest_of_names(a, b);
        return c != 0 ? c : (a.dir > b.dir) - (a.dir < b.dir);
    }

    bool descending_;
    unsigned name_in_key_;  // leading name bytes the key holds
};

// Sorts items by before, by the bytes of their leading keys' high halves,
// most significant first: each byte deals a range into its 256 buckets in
// place, and a bucket goes on by the next byte. Small buckets, and those
// equal in all eight bytes, are left to the comparison sort.
void radix_sort(sort_item* first, sort_item* last, const item_order& before, unsigned byte = 0) {
    constexpr std::ptrdiff_t SMALL = 64;
    constexpr unsigned BYTES = 8;
    const unsigned flip = before.descending() ? 0xFF : 0;
    for (; byte < BYTES && last - first > SMALL; ++byte) {
        const unsigned shift = 8 * (BYTES - 1 - byte);
        const auto digit = [shift, flip](const sort_item& item) {
            return static_cast<unsigned>((item.key.high >> shift) & 0xFF) ^ flip;
        };
        std::array<std::size_t, 256> count{};
        for (const sort_item* p = first; p != last; ++p) ++count[digit(*p)];
        // A byte all items share deals nothing.
        if (count[digit(*first)] == static_cast<std::size_t>(last - first)) continue;
        radix_deals.fetch_add(1, std::memory_order_relaxed);
        std::array<std::size_t, 257> bound{};
        for (unsigned b = 0; b < 256; ++b) bound[b + 1] = bound[b] + count[b];
        std::array<std::size_t, 256> next;
        std::copy(bound.begin(), bound.end() - 1, next.begin());
        for (unsigned b = 0; b < 256; ++b) {
            while (next[b] < bound[b + 1]) {
                // The item held is carried from bucket to bucket until one
                // belongs where it was taken from: one load and one store
                // a move, where swapping takes two of each.
                sort_item held = first[next[b]];
                unsigned to = digit(held);
                if (to == b) {
                    ++next[b];
                    continue;
                }
                do {
                    std::swap(held, first[next[to]++]);
                    to = digit(held);
                } while (to != b);
                first[next[b]++] = held;
            }
        }
        for (unsigned b = 0; b < 256; ++b) {
            if (count[b] > 1) radix_sort(first + bound[b], first + bound[b + 1], before, byte + 1);
        }
        return;
    }
    std::sort(first, last, before);
}

std::vector<sort_item> sort_items(const std::deque<listed_dir>& dirs) {
    const auto rank = rank_dirs(dirs);
    // Reserved, not sized: each item is written once, never zeroed first.
    std::vector<sort_item> items;
    items.reserve(file_list.size());
    const listed_dir* last = nullptr;
    std::uint32_t last_rank = 0;
    for (std::size_t k = 0; k < file_list.size(); ++k) {
        const file_entry& e = file_list[k];
        if (e.dir != last) last_rank = rank.at(e.dir);
        last = e.dir;
        items.push_back({leading_key_of(e), last_rank, static_cast<std::uint32_t>(k)});
    }
    return items;
}

// Splits items into buckets that sort apart, each about as large as the
// others however the keys are spread: the splitters are a regular sample
// of the items, and the order is total. Returns the buckets' bounds; the
// items are moved into their buckets in place.
std::vector<std::size_t> split_into_buckets(std::vector<sort_item>& items, std::size_t buckets,
                                            unsigned threads, const item_order& before) {
    constexpr std::size_t SAMPLES_PER_BUCKET = 16;
    const std::size_t n = items.size();
    std::vector<sort_item> splitters;
    const std::size_t samples = buckets * SAMPLES_PER_BUCKET;
    for (std::size_t k = 0; k < samples; ++k) splitters.push_back(items[n * k / samples]);
    std::sort(splitters.begin(), splitters.end(), before);
    for (std::size_t b = 1; b < buckets; ++b) splitters[b - 1] = splitters[b * SAMPLES_PER_BUCKET];
    splitters.resize(buckets - 1);

    // Each item's bucket, found in chunks on every thread, and how many
    // items each bucket receives.
    std::vector<std::uint8_t> bucket_of(n);
    std::vector<std::size_t> sizes(buckets, 0);
    std::mutex sizes_lock;
    const std::size_t chunks = threads;
    run_parallel(chunks, threads, [&](index_queue& queue) {
        for (std::size_t c = queue.take(); c < queue.count(); c = queue.take()) {
            std::vector<std::size_t> counted(buckets, 0);
            for (std::size_t k = n * c / chunks; k < n * (c + 1) / chunks; ++k) {
                const auto b = static_cast<std::uint8_t>(
                    std::upper_bound(splitters.begin(), splitters.end(), items[k], before) - splitters.begin());
                bucket_of[k] = b;
                ++counted[b];
            }
            std::lock_guard<std::mutex> hold(sizes_lock);
            for (std::size_t b = 0; b < buckets; ++b) sizes[b] += counted[b];
        }
    });
    std::vector<std::size_t> bounds(buckets + 1, 0);
    for (std::size_t b = 0; b < buckets; ++b) bounds[b + 1] = bounds[b] + sizes[b];
    // Every item swapped straight to the next free slot of its bucket.
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    for (std::size_t b = 0; b < buckets; ++b) {
        while (next[b] < bounds[b + 1]) {
            const std::size_t k = next[b];
            const std::uint8_t to = bucket_of[k];
            if (to == b) {
                ++next[b];
                continue;
            }
            std::swap(items[k], items[next[to]]);
            std::swap(bucket_of[k], bucket_of[next[to]]);
            ++next[to];
        }
    }
    return bounds;
}

}  // namespace

// Where a stable sort would put each entry of the list: the walk position
// breaks every tie, which makes the order total, so buckets can be sorted
// unstably, each on its own. same_name[k] tells whether the entry bound for
// k has the name of the one bound for k - 1 and agrees with it on the
// leading sort field.
std::vector<std::uint32_t> sort_destinations(const std::deque<listed_dir>& dirs, std::vector<bool>& same_name) {
    std::vector<sort_item> items = sort_items(dirs);
    const item_order before;
    constexpr std::size_t SMALLEST_SHARE = 8192;
    constexpr std::size_t BUCKETS_PER_THREAD = 4;
    const std::size_t n = items.size();
    const std::size_t most_threads = std::min<std::size_t>(sys().worker_threads(), 256 / BUCKETS_PER_THREAD);
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(n / SMALLEST_SHARE, 1, std::max<std::size_t>(most_threads, 1)));
    if (threads == 1) {
        radix_sort(items.data(), items.data() + n, before);
    } else {
        ++parallel_sorts;
        const std::vector<std::size_t> bounds = split_into_buckets(items, threads * BUCKETS_PER_THREAD, threads, before);
        run_parallel(bounds.size() - 1, threads, [&](index_queue& queue) {
            for (std::size_t b = queue.take(); b < queue.count(); b = queue.take()) {
                radix_sort(items.data() + bounds[b], items.data() + bounds[b + 1], before);
            }
        });
    }
    std::vector<std::uint32_t> destination(n);
    same_name.assign(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        destination[items[k].index] = static_cast<std::uint32_t>(k);
        if (k > 0 && items[k].key == items[k - 1].key) same_name[k] = before.same_rest_of_name(items[k - 1], items[k]);
    }
    return destination;
}

int entry_precedes(const file_entry& existing, const file_entry& e) {
    int c = compare_keys(existing, e);
    return options.descending ? c >= 0 : c <= 0;
}

sort_paths sort_paths_taken() { return {radix_deals.load(std::memory_order_relaxed), parallel_sorts}; }

void forget_sort_paths() {
    radix_deals = 0;
    parallel_sorts = 0;
}

}  // namespace vemo
