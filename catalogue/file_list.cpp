#include "catalogue/file_list.h"

#include "catalogue/list_order.h"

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
#include <tuple>
#include <utility>

#include "base/parallel.h"
#include "base/run_options.h"
#include "platform/console.h"

namespace vemo {

// Made before any code runs, so nothing is thrown before main can catch it.
constinit entry_blocks file_list;
constinit char* list_tables::name_blocks[list_tables::NAME_BLOCKS] = {};
constinit std::vector<const listed_dir*> list_tables::dirs;

namespace {

name_compaction compaction = name_compaction::as_needed;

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

// Name blocks of every writer, each numbered in list_tables::name_blocks;
// a block's names stay put until compact_names or clear_file_list.
struct name_store {
    static constexpr std::size_t BLOCK = list_tables::NAME_BLOCK;
    std::mutex lock;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t numbered = 0;  // block numbers given out

    // A new block and its number.
    std::pair<char*, std::size_t> add_block(std::size_t bytes) {
        auto block = std::make_unique_for_overwrite<char[]>(bytes + list_tables::NAME_SLACK);
        std::lock_guard<std::mutex> hold(lock);
        if (numbered == list_tables::NAME_BLOCKS) throw std::bad_alloc();
        blocks.push_back(std::move(block));
        list_tables::name_blocks[numbered] = blocks.back().get();
        return {blocks.back().get(), numbered++};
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

void entry_blocks::move_entries(std::size_t base, std::size_t count,
                                const std::function<void(std::size_t, std::size_t)>& placed) {
    // Followed through the whole list, a cycle of the permutation waits on
    // one load after another, each far from the last. So every entry first
    // goes to the block its destination lies in, swapped into the next free
    // slot of that block as a radix pass deals items; a block is then put
    // in order through a copy of itself, which stays in cache.
    const std::size_t end = base + count;
    if (end <= base) return;
    const std::size_t first_block = base >> BLOCK_BITS;
    const std::size_t blocks = ((end - 1) >> BLOCK_BITS) - first_block + 1;
    // The slots of the b-th block from base's, within base .. end.
    const auto slots_of = [&](std::size_t b) {
        return std::pair{std::max(base, (first_block + b) << BLOCK_BITS),
                         std::min(end, (first_block + b + 1) << BLOCK_BITS)};
    };
    const auto destination = [](const file_entry& e) -> std::size_t { return e.dir.number(); };
    struct cursor {
        file_entry* entry;
        std::size_t left;
    };
    // The destinations are the slots themselves, so each block receives as
    // many entries as it has slots.
    std::vector<cursor> next(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto [start, stop] = slots_of(b);
        next[b] = {&(*this)[start], stop - start};
    }
    // A block's next free slots are asked for well before an entry comes
    // to them: the blocks fill side by side, too many at once for the
    // hardware to follow each.
    constexpr std::size_t AHEAD = 4;
    for (std::size_t b = 0; b < blocks; ++b) {
        cursor& mine = next[b];
        while (mine.left > 0) {
            const std::size_t to = (destination(*mine.entry) >> BLOCK_BITS) - first_block;
            if (to != b) {
                cursor& theirs = next[to];
                if (theirs.left > AHEAD) __builtin_prefetch(theirs.entry + AHEAD, 1);
                std::swap(*mine.entry, *theirs.entry++);
                --theirs.left;
                continue;
            }
            ++mine.entry;
            --mine.left;
        }
    }
    std::vector<file_entry> copy;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto [start, stop] = slots_of(b);
        file_entry* entries = &(*this)[start];
        copy.assign(entries, entries + (stop - start));
        for (const file_entry& e : copy) entries[destination(e) - start] = e;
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

name_ref entry_writer::keep_name_in_new_block(std::string_view name) {
    const std::size_t bytes = name.size() + 1;
    // A name longer than a quarter block gets a block of its own, so little
    // of the block it would have ended is left unused.
    if (bytes > name_store::BLOCK / 4) {
        const auto [own, number] = names().add_block(bytes);
        std::memcpy(own, name.data(), name.size());
        own[name.size()] = '\0';
        return name_ref::at(number, 0);
    }
    std::tie(free_, block_) = names().add_block(name_store::BLOCK);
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

std::vector<std::uint64_t> devices_seen() {
    device_table& table = devices();
    std::lock_guard<std::mutex> hold(table.lock);
    return table.devices;
}

find_record find_record_of(const file_entry& e) { return find_record_of(e, device_of(e)); }

find_record find_record_of(const file_entry& e, std::uint64_t device) {
    find_record r;
    r.attrib = e.attrib;
    r.time = e.time;
    r.date = e.date;
    r.size = e.size;
    r.id = {device, e.inode};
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
void copy_names_afresh() {
    std::vector<std::unique_ptr<char[]>> old;
    std::size_t old_numbered = 0;
    {
        std::lock_guard<std::mutex> hold(names().lock);
        old.swap(names().blocks);
        old_numbered = names().numbered;
    }
    entry_writer writer;
    name_ref last_old = {};
    name_ref last_new = {};
    bool any = false;
    for (file_entry& e : file_list) {
        if (!any || e.name != last_old) {
            last_old = e.name;
            last_new = writer.keep_name(e.name);
            any = true;
        }
        e.name = last_new;
    }
    // The main writer's block is among the old ones.
    main_writer() = entry_writer();
    std::fill(list_tables::name_blocks, list_tables::name_blocks + old_numbered, nullptr);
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


void sort_file_list() {
    // The walk's readers let go of their listings and directory trees in
    // arenas of their own: given back, those pages do not stay resident
    // beside the sort's.
    sys().release_freed_memory();
    {
        // Sorting indices and then moving each entry once to its place
        // needs no second copy of the entries. Each entry holds the slot it
        // goes to where its directory's number was, which takes that
        // entry's place in the order: slot k's directory, given back to
        // the entry once it stands in k.
        std::vector<bool> same_name;
        std::vector<std::uint32_t> order = sort_order(same_name);
        for (std::size_t k = 0; k < order.size(); ++k) {
            file_entry& e = file_list[order[k]];
            order[k] = e.dir.number();
            e.dir = dir_ref::of_number(static_cast<std::uint32_t>(k));
        }
        // Neighbours of one name share its first copy, so that comparing
        // their names later costs no load of either.
        file_list.move_entries(0, order.size(), [&](std::size_t first, std::size_t last) {
            file_entry* entries = &file_list[first];
            for (std::size_t k = first; k < last; ++k) entries[k - first].dir = dir_ref::of_number(order[k]);
            if (first > 0 && same_name[first]) entries[0].name = file_list[first - 1].name;
            for (std::size_t k = first + 1; k < last; ++k) {
                if (same_name[k]) entries[k - first].name = entries[k - first - 1].name;
            }
        });
    }
    assert(names_shared_in_order());
}

void compact_names() {
    if (!names_compacted()) return;
    copy_names_afresh();
    assert(names_shared_in_order());
}

std::uint32_t dir_ref::add_dir(const listed_dir& dir) {
    if (list_tables::dirs.size() >= UINT32_MAX) throw std::bad_alloc();
    list_tables::dirs.push_back(&dir);
    dir.index = static_cast<std::uint32_t>(list_tables::dirs.size());
    return dir.index;
}

const listed_dir* keep_dir_path(const std::string& path, dir_handle handle) {
    try {
        const listed_dir* dir = &dir_store().emplace_back(listed_dir{path, handle});
        // Numbered at once, so that no entry referring to it has to.
        static_cast<void>(dir_ref(dir));
        return dir;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void clear_file_list() {
    file_list.clear();
    dir_store().clear();
    list_tables::dirs.clear();
    main_writer() = entry_writer();
    {
        std::lock_guard<std::mutex> hold(names().lock);
        names().blocks.clear();
        std::fill(list_tables::name_blocks, list_tables::name_blocks + names().numbered, nullptr);
        names().numbered = 0;
    }
    forget_sort_paths();
    std::lock_guard<std::mutex> hold(devices().lock);
    devices().devices.clear();
    devices().index_of.clear();
}

}  // namespace vemo
