// The run's order of the list: the key tuples the sort key selects, and a
// stable sort of the whole list by them that deals items by the bytes of
// their leading keys and, on a large list, shares the work among threads.
#include "catalogue/list_order.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/parallel.h"
#include "base/run_options.h"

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

// The eight bytes at p as a number whose lowest byte is p[0].
std::uint64_t load_first_byte_low(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// w with its first NUL byte and those after it (lowest first) cleared;
// ended tells whether it had one.
std::uint64_t cut_at_nul(std::uint64_t w, bool& ended) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    // The lowest byte flagged is the first NUL: a borrow flags only bytes above it.
    const std::uint64_t nuls = (w - ONES) & ~w & HIGHS;
    ended = nuls != 0;
    return ended ? w & (((nuls & (~nuls + 1)) >> 7) - 1) : w;
}

name_head name_head_of(const char* name) {
    // Whole words read past the NUL, into the slack every name block
    // keeps, and cut at it: no call to find the length, no loop over bytes.
    static_assert(list_tables::NAME_SLACK >= 7);
    bool ended = false;
    const std::uint64_t first = cut_at_nul(load_first_byte_low(name), ended);
    const std::uint64_t second = ended ? 0 : cut_at_nul(load_first_byte_low(name + 8), ended);
    return {__builtin_bswap64(first), __builtin_bswap64(second)};
}

// Two numbers whose order agrees with the sort key's wherever they differ:
// almost every comparison is settled by them without reaching the names.
struct leading_key {
    std::uint64_t high;
    std::uint64_t low;
    friend auto operator<=>(const leading_key&, const leading_key&) = default;
};

// Inlined: made twice for every entry.
[[gnu::always_inline]] inline leading_key leading_key_of(const file_entry& e) {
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

// Each directory's rank by path, equal paths alike, by its number (rank
// 0 for number 0, no directory), so that ties on the name are settled by
// a number instead of two paths.
using dir_ranks = std::vector<std::uint32_t>;

dir_ranks rank_dirs() {
    // Every directory numbered, with files or without: a pass over a few
    // thousand where one over the entries would read millions.
    std::vector<const listed_dir*> dirs(list_tables::dirs);
    std::sort(dirs.begin(), dirs.end(), [](const listed_dir* a, const listed_dir* b) { return compare_dirs(a, b) < 0; });
    dir_ranks rank(dirs.size() + 1, 0);
    std::uint32_t r = 0;
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        if (k > 0 && compare_dirs(dirs[k - 1], dirs[k]) != 0) ++r;
        rank[dirs[k]->index] = r;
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
    constexpr std::ptrdiff_t SMALL = 128;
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

// Inlined: made twice for every entry, in the loops that deal them.
[[gnu::always_inline]] inline sort_item item_at(std::size_t k, const dir_ranks& ranks) {
    const file_entry& e = file_list[k];
    return {leading_key_of(e), ranks[e.dir.number()], static_cast<std::uint32_t>(k)};
}

// Bounds between buckets that sort apart, each about as large as the
// others however the keys are spread: a regular sample of the items,
// sorted, and every SAMPLES_PER_BUCKET-th of it; the order is total.
std::vector<sort_item> pick_splitters(std::size_t buckets, const dir_ranks& ranks, const item_order& before) {
    constexpr std::size_t SAMPLES_PER_BUCKET = 16;
    if (buckets == 1) return {};
    const std::size_t n = file_list.size();
    const std::size_t samples = buckets * SAMPLES_PER_BUCKET;
    std::vector<sort_item> splitters;
    splitters.reserve(samples);
    for (std::size_t k = 0; k < samples; ++k) splitters.push_back(item_at(n * k / samples, ranks));
    std::sort(splitters.begin(), splitters.end(), before);
    for (std::size_t b = 1; b < buckets; ++b) splitters[b - 1] = splitters[b * SAMPLES_PER_BUCKET];
    splitters.resize(buckets - 1);
    return splitters;
}

// Marks a walk position in a bucket's sorted run: its entry has the name
// of the one before it and agrees with it on the leading sort field.
constexpr std::uint32_t SAME_NAME = std::uint32_t{1} << 31;

// The walk positions of every bucket's entries in walk order, bucket after
// bucket, with each bucket's bounds. Each entry's bucket is found in
// chunks on every thread.
std::vector<std::uint32_t> group_by_bucket(const std::vector<sort_item>& splitters, const dir_ranks& ranks,
                                           unsigned threads, const item_order& before,
                                           std::vector<std::size_t>& bounds) {
    const std::size_t n = file_list.size();
    const std::size_t buckets = splitters.size() + 1;
    std::vector<std::uint8_t> bucket_of(n);
    std::vector<std::size_t> sizes(buckets, 0);
    std::mutex sizes_lock;
    // Most entries differ from a splitter in the key's high half: one
    // comparison settles those.
    const auto splitter_order = [&before](const sort_item& a, const sort_item& s) {
        if (a.key.high != s.key.high) return (a.key.high < s.key.high) != before.descending();
        return before(a, s);
    };
    const std::size_t chunks = threads;
    run_parallel(chunks, threads, [&](index_queue& queue) {
        for (std::size_t c = queue.take(); c < queue.count(); c = queue.take()) {
            std::vector<std::size_t> counted(buckets, 0);
            for (std::size_t k = n * c / chunks; k < n * (c + 1) / chunks; ++k) {
                const auto b = static_cast<std::uint8_t>(
                    std::upper_bound(splitters.begin(), splitters.end(), item_at(k, ranks), splitter_order) -
                    splitters.begin());
                bucket_of[k] = b;
                ++counted[b];
            }
            std::lock_guard<std::mutex> hold(sizes_lock);
            for (std::size_t b = 0; b < buckets; ++b) sizes[b] += counted[b];
        }
    });
    bounds.assign(buckets + 1, 0);
    for (std::size_t b = 0; b < buckets; ++b) bounds[b + 1] = bounds[b] + sizes[b];
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    std::vector<std::uint32_t> grouped(n);
    for (std::size_t k = 0; k < n; ++k) grouped[next[bucket_of[k]]++] = static_cast<std::uint32_t>(k);
    return grouped;
}

// A bucket's first and last items once sorted, for the names shared
// across the bounds between buckets.
struct bucket_ends {
    sort_item first;
    sort_item last;
};

// Leading bytes of the keys' high halves that every item between two
// splitters has: theirs in common.
unsigned shared_high_bytes(const sort_item& low, const sort_item& high) {
    const std::uint64_t differ = low.key.high ^ high.key.high;
    return differ == 0 ? 8 : static_cast<unsigned>(std::countl_zero(differ)) / 8;
}

// Sorts the walk positions of one bucket, in place, by the items they make,
// each marked SAME_NAME where it has its predecessor's name; the radix sort
// starts past the shared leading bytes of the keys' high halves.
bucket_ends sort_bucket(std::uint32_t* first, std::uint32_t* last, const dir_ranks& ranks, const item_order& before,
                        unsigned shared) {
    // Left unfilled until each is made: every item is written once.
    const std::size_t count = static_cast<std::size_t>(last - first);
    const std::unique_ptr<sort_item[]> items(new sort_item[count]);
    // The bucket's entries lie far apart: each is asked for well ahead,
    // and its name once the entry has come.
    constexpr std::ptrdiff_t ENTRY_AHEAD = 16;
    constexpr std::ptrdiff_t NAME_AHEAD = 8;
    // The last few, with none or fewer ahead, in a loop of their own: no
    // test of the distance left for the rest.
    const std::uint32_t* p = first;
    for (; last - p > ENTRY_AHEAD; ++p) {
        __builtin_prefetch(&file_list[p[ENTRY_AHEAD]]);
        __builtin_prefetch(file_list[p[NAME_AHEAD]].name);
        items[static_cast<std::size_t>(p - first)] = item_at(*p, ranks);
    }
    for (; p != last; ++p) {
        if (last - p > NAME_AHEAD) __builtin_prefetch(file_list[p[NAME_AHEAD]].name);
        items[static_cast<std::size_t>(p - first)] = item_at(*p, ranks);
    }
    radix_sort(items.get(), items.get() + count, before, shared);
    for (std::size_t k = 0; k < count; ++k) {
        const bool same = k > 0 && items[k].key == items[k - 1].key && before.same_rest_of_name(items[k - 1], items[k]);
        first[k] = items[k].index | (same ? SAME_NAME : 0);
    }
    return {items[0], items[count - 1]};
}

}  // namespace

// The order a stable sort would give the list: the walk position
// breaks every tie, which makes the order total, so buckets can be sorted
// unstably, each on its own. same_name[k] tells whether the entry bound for
// k has the name of the one bound for k - 1 and agrees with it on the
// leading sort field. The items sorted, 24 bytes each, are made for a few
// buckets at a time: beside the list, the sort holds little more than
// four bytes an entry for the order.
std::vector<std::uint32_t> sort_order(std::vector<bool>& same_name) {
    const dir_ranks ranks = rank_dirs();
    const item_order before;
    constexpr std::size_t SMALLEST_SHARE = 8192;
    constexpr std::size_t BUCKET_ITEMS = 2048;
    constexpr std::size_t MOST_BUCKETS = 256;
    const std::size_t n = file_list.size();
    const std::size_t most_threads = std::min<std::size_t>(sys().worker_threads(), MOST_BUCKETS / 4);
    const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(n / SMALLEST_SHARE, 1, std::max<std::size_t>(most_threads, 1)));
    if (threads > 1) ++parallel_sorts;
    // Enough buckets that the items made at once on all threads together
    // are a sixteenth of the list's at most, 1.5 bytes an entry, none of
    // fewer than BUCKET_ITEMS: each doubling costs every item one more
    // comparison.
    const std::size_t buckets = std::clamp<std::size_t>(n / BUCKET_ITEMS, 1, std::min<std::size_t>(16 * threads, MOST_BUCKETS));
    std::vector<std::size_t> bounds;
    const std::vector<sort_item> splitters = pick_splitters(buckets, ranks, before);
    std::vector<std::uint32_t> order = group_by_bucket(splitters, ranks, threads, before, bounds);
    std::vector<bucket_ends> ends(buckets);
    run_parallel(buckets, threads, [&](index_queue& queue) {
        for (std::size_t b = queue.take(); b < queue.count(); b = queue.take()) {
            if (bounds[b] == bounds[b + 1]) continue;
            const unsigned shared = b > 0 && b + 1 < buckets ? shared_high_bytes(splitters[b - 1], splitters[b]) : 0;
            ends[b] = sort_bucket(order.data() + bounds[b], order.data() + bounds[b + 1], ranks, before, shared);
        }
    });
    // The first entry of a bucket may have the name of the last one before.
    const sort_item* last = nullptr;
    for (std::size_t b = 0; b < buckets; ++b) {
        if (bounds[b] == bounds[b + 1]) continue;
        if (last != nullptr && last->key == ends[b].first.key && before.same_rest_of_name(*last, ends[b].first)) {
            order[bounds[b]] |= SAME_NAME;
        }
        last = &ends[b].last;
    }
    same_name.assign(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        same_name[k] = (order[k] & SAME_NAME) != 0;
        order[k] &= ~SAME_NAME;
    }
    return order;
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
