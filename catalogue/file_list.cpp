#include "catalogue/file_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/parallel.h"

namespace vemo {

// Made before any code runs, so nothing is thrown before main can catch it.
constinit entry_blocks file_list;

namespace {

name_compaction compaction = name_compaction::as_needed;
// Counted on the sorting threads: a deal costs two passes over more than
// a few dozen items, the count one relaxed add.
std::atomic<std::size_t> radix_deals{0};
std::size_t parallel_sorts = 0;

// Positions are kept in 32 bits, with room above them for marks.
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 31;

void check_room(std::size_t slots) {
    if (slots > MAX_ENTRIES) throw std::bad_alloc();
}

// Directory strings live until the run ends; entries point into this store.
std::deque<listed_dir>& dir_store() {
    static std::deque<listed_dir> store;
    return store;
}

// Name blocks of every writer; a block's names stay put until the list is
// cleared.
struct name_store {
    static constexpr std::size_t BLOCK = 16 * 1024;
    std::mutex lock;
    std::vector<std::unique_ptr<char[]>> blocks;

    char* add_block(std::size_t bytes) {
        auto block = std::make_unique_for_overwrite<char[]>(bytes);
        std::lock_guard<std::mutex> hold(lock);
        blocks.push_back(std::move(block));
        return blocks.back().get();
    }
};

name_store& names() {
    static name_store store;
    return store;
}

entry_writer& main_writer() {
    static entry_writer writer;
    return writer;
}

struct device_table {
    std::mutex lock;
    std::vector<std::uint64_t> devices;
    std::unordered_map<std::uint64_t, std::uint16_t> index_of;
};

device_table& devices() {
    static device_table table;
    return table;
}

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
std::unordered_map<const listed_dir*, std::uint32_t> rank_dirs() {
    // Every directory kept, with files or without: a pass over the store
    // of a few thousand where one over the entries would read millions.
    std::unordered_map<const listed_dir*, std::uint32_t> rank;
    std::vector<const listed_dir*> dirs;
    dirs.reserve(dir_store().size());
    for (const listed_dir& dir : dir_store()) dirs.push_back(&dir);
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

std::vector<sort_item> sort_items() {
    const auto rank = rank_dirs();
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

// Where a stable sort would put each entry of the list: the walk position
// breaks every tie, which makes the order total, so buckets can be sorted
// unstably, each on its own. same_name[k] tells whether the entry bound for
// k has the name of the one bound for k - 1 and agrees with it on the
// leading sort field.
std::vector<std::uint32_t> sort_destinations(std::vector<bool>& same_name) {
    std::vector<sort_item> items = sort_items();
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

}  // namespace

void entry_blocks::add_block() {
    check_room(capacity() + BLOCK_SIZE);
    blocks_.push_back(std::make_unique_for_overwrite<file_entry[]>(BLOCK_SIZE));
    by_address_stale_ = true;
}

void entry_blocks::clear() {
    blocks_.clear();
    size_ = 0;
    by_address_.clear();
    by_address_stale_ = true;
}

void entry_blocks::take_blocks(entry_blocks&& other) {
    check_room(capacity() + other.capacity());
    blocks_.reserve(blocks_.size() + other.blocks_.size());
    for (block& b : other.blocks_) blocks_.push_back(std::move(b));
    other.clear();
    by_address_stale_ = true;
}

void entry_blocks::resize_within(std::size_t n) {
    blocks_.resize((n + BLOCK_SIZE - 1) / BLOCK_SIZE);
    size_ = n;
    by_address_stale_ = true;
}

void entry_blocks::move_entries(std::size_t base, std::vector<std::uint32_t>& destination,
                                const std::function<void(std::size_t, std::size_t)>& placed) {
    // Followed through the whole list, a cycle of the permutation waits on
    // one load after another, each far from the last. So every entry first
    // goes to the block its destination lies in, swapped into the next free
    // slot of that block as a radix pass deals items; a block is then put
    // in order through a copy of itself, which stays in cache.
    const std::size_t end = base + destination.size();
    if (end <= base) return;
    const std::size_t first_block = base >> BLOCK_BITS;
    const std::size_t blocks = ((end - 1) >> BLOCK_BITS) - first_block + 1;
    // The slots of the b-th block from base's, within base .. end.
    const auto slots_of = [&](std::size_t b) {
        return std::pair{std::max(base, (first_block + b) << BLOCK_BITS),
                         std::min(end, (first_block + b + 1) << BLOCK_BITS)};
    };
    struct cursor {
        file_entry* entry;
        std::uint32_t* to;
        std::size_t left;
    };
    // The destinations are the slots themselves, so each block receives as
    // many entries as it has slots.
    std::vector<cursor> next(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto [start, stop] = slots_of(b);
        next[b] = {&(*this)[start], &destination[start - base], stop - start};
    }
    // A block's next free slots are asked for well before an entry comes
    // to them: the blocks fill side by side, too many at once for the
    // hardware to follow each.
    constexpr std::size_t AHEAD = 4;
    for (std::size_t b = 0; b < blocks; ++b) {
        cursor& mine = next[b];
        while (mine.left > 0) {
            const std::size_t to = (*mine.to >> BLOCK_BITS) - first_block;
            if (to != b) {
                cursor& theirs = next[to];
                if (theirs.left > AHEAD) {
                    __builtin_prefetch(theirs.entry + AHEAD, 1);
                    __builtin_prefetch(theirs.to + AHEAD, 1);
                }
                std::swap(*mine.entry, *theirs.entry++);
                std::swap(*mine.to, *theirs.to++);
                --theirs.left;
                continue;
            }
            ++mine.entry;
            ++mine.to;
            --mine.left;
        }
    }
    std::vector<file_entry> copy;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto [start, stop] = slots_of(b);
        file_entry* entries = &(*this)[start];
        copy.assign(entries, entries + (stop - start));
        const std::uint32_t* to = &destination[start - base];
        for (std::size_t k = 0; k < copy.size(); ++k) entries[to[k] - start] = copy[k];
        if (placed) placed(start, stop);
    }
}

std::size_t entry_blocks::position_of(const file_entry& e) const {
    if (by_address_stale_) {
        by_address_.clear();
        for (std::size_t k = 0; k < blocks_.size(); ++k) by_address_.emplace_back(blocks_[k].get(), k);
        std::sort(by_address_.begin(), by_address_.end(), [](const auto& a, const auto& b) {
            return std::less<const file_entry*>()(a.first, b.first);
        });
        by_address_stale_ = false;
    }
    // The last block starting at or before e holds it.
    auto it = std::upper_bound(by_address_.begin(), by_address_.end(), &e,
                               [](const file_entry* p, const auto& b) { return std::less<const file_entry*>()(p, b.first); });
    const auto& [base, k] = *std::prev(it);
    return (k << BLOCK_BITS) + static_cast<std::size_t>(&e - base);
}

const char* entry_writer::keep_name_in_new_block(std::string_view name) {
    const std::size_t bytes = name.size() + 1;
    // A name longer than a quarter block gets a block of its own, so little
    // of the block it would have ended is left unused.
    if (bytes > name_store::BLOCK / 4) {
        char* own = names().add_block(bytes);
        std::memcpy(own, name.data(), name.size());
        own[name.size()] = '\0';
        return own;
    }
    free_ = names().add_block(name_store::BLOCK);
    left_ = name_store::BLOCK;
    return keep_name(name);
}

const char* keep_name(std::string_view name) { return main_writer().keep_name(name); }

std::uint16_t entry_writer::learn_device(std::uint64_t device) {
    device_table& table = devices();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.index_of.find(device);
    if (found == table.index_of.end()) {
        if (table.devices.size() > UINT16_MAX) throw too_many_devices();
        const auto index = static_cast<std::uint16_t>(table.devices.size());
        table.devices.push_back(device);
        found = table.index_of.emplace(device, index).first;
    }
    last_device_ = device;
    last_index_ = found->second;
    any_device_ = true;
    return last_index_;
}

void exit_for_too_many_devices() {
    write_out("add_file_to_list: more than 65536 devices\n");
    sys().exit_process(-1);
}

std::uint64_t device_of(const file_entry& e) {
    device_table& table = devices();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.devices[e.device];
}

find_record find_record_of(const file_entry& e) {
    find_record r;
    r.attrib = e.attrib;
    r.time = e.time;
    r.date = e.date;
    r.size = e.size;
    r.id = identity_of(e);
    r.stamp = e.stamp;
    r.name = e.name;
    return r;
}

file_identity identity_of(const file_entry& e) { return {device_of(e), e.inode}; }

std::uint32_t timestamp_of(const file_entry& e) {
    return (static_cast<std::uint32_t>(e.date) << 16) | e.time;
}

int compare_file_times(const file_entry& a, const file_entry& b) {
    // Compared as unsigned values: a signed 32-bit difference wraps for
    // dates from 2044 on and would make the order inconsistent.
    std::uint32_t ta = timestamp_of(a);
    std::uint32_t tb = timestamp_of(b);
    return (ta > tb) - (ta < tb);
}

int entry_precedes(const file_entry& existing, const file_entry& e) {
    int c = compare_keys(existing, e);
    return options.descending ? c >= 0 : c <= 0;
}

void add_file_to_list(const listed_dir* dir, const find_record& record) {
    try {
        file_entry e = main_writer().make_entry(record);
        e.dir = dir;
        file_list.push_back(e);
    } catch (const std::bad_alloc&) {
        write_out("add_file_to_list: memory allocation failure\n");
        sys().exit_process(-1);
    } catch (const too_many_devices&) {
        exit_for_too_many_devices();
    }
}

namespace {

// Copies the names the entries point to into new blocks of the store, one
// copy for neighbours that share one, and frees the blocks before.
void compact_names() {
    std::vector<std::unique_ptr<char[]>> old;
    {
        std::lock_guard<std::mutex> hold(names().lock);
        old.swap(names().blocks);
    }
    entry_writer writer;
    const char* last_old = nullptr;
    const char* last_new = nullptr;
    for (file_entry& e : file_list) {
        if (e.name != last_old) {
            last_old = e.name;
            last_new = writer.keep_name(e.name);
        }
        e.name = last_new;
    }
    // The main writer's block is among the old ones.
    main_writer() = entry_writer();
    old.clear();
    sys().release_freed_memory();
}

// Comparing contents, the run goes on to hold much more for each file,
// so the copies of names no entry points to any longer are let go first
// where several readers kept the names, in blocks of their own that only a
// trim gives back. The names of a single reader lie among the walk's other
// blocks; moving them was measured to raise the peak.
bool names_compacted() {
    switch (compaction) {
        case name_compaction::always: return true;
        case name_compaction::never: return false;
        default: return (options.match_flags & MATCH_CONTENTS) && sys().worker_threads() > 1;
    }
}

#ifndef NDEBUG
bool same_leading_field(const file_entry& a, const file_entry& b) {
    switch (options.sort_key) {
        case SORT_SIZE: return a.size == b.size;
        case SORT_DATE: return timestamp_of(a) == timestamp_of(b);
        default: return true;
    }
}

// What grouping relies on: neighbours agreeing on the leading sort field
// have equal names exactly when they share one name pointer.
bool names_shared_in_order() {
    for (std::size_t k = 1; k < file_list.size(); ++k) {
        const file_entry& a = file_list[k - 1];
        const file_entry& b = file_list[k];
        if (same_leading_field(a, b) && same_name_in_order(a, b) != (std::strcmp(a.name, b.name) == 0)) return false;
    }
    return true;
}
#endif

}  // namespace

void set_name_compaction(name_compaction policy) { compaction = policy; }

sort_paths sort_paths_taken() { return {radix_deals.load(std::memory_order_relaxed), parallel_sorts}; }

void sort_file_list() {
    {
        // Sorting indices and then moving each entry once to its place
        // needs no second copy of the entries.
        std::vector<bool> same_name;
        std::vector<std::uint32_t> destination = sort_destinations(same_name);
        // Neighbours of one name share its first copy, so that comparing
        // their names later costs no load of either.
        file_list.move_entries(0, destination, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = std::max<std::size_t>(first, 1); k < last; ++k) {
                if (same_name[k]) file_list[k].name = file_list[k - 1].name;
            }
        });
    }
    if (names_compacted()) compact_names();
    assert(names_shared_in_order());
}

const listed_dir* keep_dir_path(const std::string& path, dir_handle handle) {
    try {
        return &dir_store().emplace_back(listed_dir{path, handle});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void clear_file_list() {
    file_list.clear();
    dir_store().clear();
    main_writer() = entry_writer();
    {
        std::lock_guard<std::mutex> hold(names().lock);
        names().blocks.clear();
    }
    radix_deals = 0;
    parallel_sorts = 0;
    std::lock_guard<std::mutex> hold(devices().lock);
    devices().devices.clear();
    devices().index_of.clear();
}

}  // namespace vemo
