// The one ordered list of every file found, and its order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// A directory the walk listed: its path for the user, its handle for the
// host. Every entry found in it refers to this one record.
struct listed_dir {
    std::string path;
    dir_handle handle;
    // From one on, in the table of directories referred to (dir_ref);
    // zero until first referred to, when not made by keep_dir_path.
    mutable std::uint32_t index = 0;
};

// The tables the four-byte references of entries are read through: the
// name store's blocks by number (added by the walk's readers under the
// store's lock), and the directories by number from one on (main thread).
namespace list_tables {
// A name block holds 16 KiB; a longer name gets a block of its own. A run
// addresses 2^18 blocks, 4 GiB of names at once: ten million names of 200
// bytes, twice over while compact_names copies them.
constexpr unsigned NAME_OFFSET_BITS = 14;
constexpr std::size_t NAME_BLOCK = std::size_t{1} << NAME_OFFSET_BITS;
constexpr std::size_t NAME_BLOCKS = std::size_t{1} << (32 - NAME_OFFSET_BITS);
// Readable bytes after the end of every name block, so that a name can
// be read a word at a time past its NUL.
constexpr std::size_t NAME_SLACK = 8;
extern char* name_blocks[NAME_BLOCKS];
extern std::vector<const listed_dir*> dirs;
}  // namespace list_tables

// A name in the list's name store, in four bytes where a pointer takes
// eight: the block's number and the offset in it. Reads as the
// NUL-terminated name; two are equal when they are one copy.
class name_ref {
public:
    static name_ref at(std::size_t block, std::size_t offset) {
        name_ref r;
        r.ref_ = static_cast<std::uint32_t>(block << list_tables::NAME_OFFSET_BITS | offset);
        return r;
    }
    operator const char*() const {
        return list_tables::name_blocks[ref_ >> list_tables::NAME_OFFSET_BITS] + (ref_ & (list_tables::NAME_BLOCK - 1));
    }
    operator std::string_view() const { return static_cast<const char*>(*this); }
    friend bool operator==(name_ref a, name_ref b) { return a.ref_ == b.ref_; }

private:
    std::uint32_t ref_;
};

// A directory record, in four bytes: its number in list_tables::dirs.
// Reads as a pointer to it, null for none.
class dir_ref {
public:
    dir_ref() = default;
    dir_ref(const listed_dir* dir) : index_(dir == nullptr ? 0 : number_of(*dir)) {}
    operator const listed_dir*() const { return index_ == 0 ? nullptr : list_tables::dirs[index_ - 1]; }
    const listed_dir* operator->() const { return *this; }
    const listed_dir& operator*() const { return *static_cast<const listed_dir*>(*this); }
    // The directory's number, from one on; zero for none.
    std::uint32_t number() const { return index_; }
    static dir_ref of_number(std::uint32_t number) {
        dir_ref r;
        r.index_ = number;
        return r;
    }

private:
    static std::uint32_t number_of(const listed_dir& dir) {
        const std::uint32_t k = dir.index;
        return k != 0 && k <= list_tables::dirs.size() && list_tables::dirs[k - 1] == &dir ? k : add_dir(dir);
    }
    // Numbers a record made elsewhere than keep_dir_path, as tests make
    // them, or left from before clear_file_list; main thread only.
    static std::uint32_t add_dir(const listed_dir& dir);

    std::uint32_t index_;
};

// One file as the walk found it, kept small: a tree of millions of files
// is held in memory at once. The name lives in the list's name store.
struct file_entry {
    name_ref name;  // NUL-terminated, in the list's name store
    dir_ref dir;    // the file's directory
    std::int64_t size;
    std::uint64_t inode;
    change_stamp stamp;
    std::uint16_t date;    // DOS packed, as in find_record
    std::uint16_t time;
    std::uint16_t device;  // index into the devices seen (device_of)
    std::uint8_t attrib;
    std::uint8_t printed : 1;  // set once listed as a group member
    // Listed with more names than this one (or the host could not tell):
    // only then can another entry of the same identity be a second name.
    std::uint8_t linked : 1;
    // Found no longer there as listed (platform::still_present): a name a
    // share's cache still listed; it matches nothing.
    std::uint8_t gone : 1;
};
static_assert(sizeof(file_entry) <= 48);

// Entries in fixed blocks that never move, so pointers to entries stay
// valid while the list grows and whole blocks can change hands.
class entry_blocks {
public:
    static constexpr unsigned BLOCK_BITS = 12;
    static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << BLOCK_BITS;
    using block = std::unique_ptr<file_entry[]>;

    template <typename Entry, typename List>
    class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = file_entry;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;
        basic_iterator(List* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        basic_iterator& operator++() {
            ++at_;
            return *this;
        }
        friend bool operator==(const basic_iterator&, const basic_iterator&) = default;

    private:
        List* list_;
        std::size_t at_;
    };
    using iterator = basic_iterator<file_entry, entry_blocks>;
    using const_iterator = basic_iterator<const file_entry, const entry_blocks>;

    file_entry& operator[](std::size_t i) { return blocks_[i >> BLOCK_BITS][i & (BLOCK_SIZE - 1)]; }
    const file_entry& operator[](std::size_t i) const {
        return blocks_[i >> BLOCK_BITS][i & (BLOCK_SIZE - 1)];
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size_}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    void push_back(const file_entry& e) {
        if (size_ == capacity()) add_block();
        (*this)[size_++] = e;
    }
    void clear();

    // Slots in all the blocks held, used or not.
    std::size_t capacity() const { return blocks_.size() * BLOCK_SIZE; }
    // Appends other's blocks whole, without copying an entry; the slots of
    // both from size() on are then unused until resize_within says how many
    // entries the blocks hold.
    void take_blocks(entry_blocks&& other);
    // Declares the first n slots used and frees the blocks after them.
    void resize_within(std::size_t n);
    // Moves the entry of every slot from base to base + count to the slot
    // its dir holds as a number (dir_ref::of_number), a permutation of
    // those slots: the caller parks each entry's destination there and
    // gives the entries their directories back afterwards, so the move
    // needs no array of its own. Each range of slots [first, last) is
    // handed to placed once it holds its final entries, while they are
    // still in cache; the ranges come in order.
    void move_entries(std::size_t base, std::size_t count,
                      const std::function<void(std::size_t first, std::size_t last)>& placed = {});
    // The position of e, an entry of this list, found from its address;
    // for the main thread only.
    std::size_t position_of(const file_entry& e) const;

private:
    void add_block();

    std::vector<block> blocks_;
    std::size_t size_ = 0;
    // Block addresses in order, with each block's index, for position_of;
    // rebuilt when the blocks held have changed.
    mutable std::vector<std::pair<const file_entry*, std::size_t>> by_address_;
    mutable bool by_address_stale_ = true;
};

// Entries in the run's order once the search phase has ended; the list is
// only appended to during the walk and sorted once by sort_file_list.
extern entry_blocks file_list;

// A copy of name in the list's name store. The copy stays where it is
// until compact_names, which may move names to a store of their own (and
// points the entries at them there), or clear_file_list.
const char* keep_name(std::string_view name);

// Makes entries from records: copies names into blocks of the list's name
// store and devices into its table of devices seen (both last until
// clear_file_list). One writer a thread, so the walk's readers take a lock
// only for a new name block or another device.
// The calls made for every file are defined here, to be inlined.
class entry_writer {
public:
    // The entry for record; the directory is left for the caller.
    file_entry make_entry(const find_record& record) {
        file_entry e;
        e.name = keep_name(record.name);
        e.dir = nullptr;
        e.size = record.size;
        e.inode = record.id.inode;
        e.stamp = record.stamp;
        e.date = record.date;
        e.time = record.time;
        e.device = device_index(record.id.device);
        e.attrib = record.attrib;
        e.printed = 0;
        e.linked = record.links != 1;
        e.gone = 0;
        return e;
    }
    name_ref keep_name(std::string_view name) {
        const std::size_t bytes = name.size() + 1;
        if (bytes > left_) return keep_name_in_new_block(name);
        char* kept = free_;
        std::memcpy(kept, name.data(), name.size());
        kept[name.size()] = '\0';
        const name_ref ref = name_ref::at(block_, list_tables::NAME_BLOCK - left_);
        free_ += bytes;
        left_ -= bytes;
        return ref;
    }

private:
    name_ref keep_name_in_new_block(std::string_view name);
    std::uint16_t device_index(std::uint64_t device) {
        return any_device_ && device == last_device_ ? last_index_ : learn_device(device);
    }
    std::uint16_t learn_device(std::uint64_t device);

    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_ = 0;  // the number of free_'s block
    std::uint64_t last_device_ = 0;
    std::uint16_t last_index_ = 0;
    bool any_device_ = false;
};

// Thrown by make_entry for a run's 65,537th device: an entry has 16 bits
// for its device.
struct too_many_devices {};
// "add_file_to_list: more than 65536 devices\n" and the end of the run,
// with status -1.
void exit_for_too_many_devices();

std::uint64_t device_of(const file_entry& e);
// The devices the entries refer to, by their index (file_entry::device).
std::vector<std::uint64_t> devices_seen();
// The platform's record of the entry, for the calls that check or delete
// the file it names; device, when given, is device_of(e).
find_record find_record_of(const file_entry& e);
find_record find_record_of(const file_entry& e, std::uint64_t device);
file_identity identity_of(const file_entry& e);

// The walk appends in walk order; sort_file_list then gives every entry
// the place that inserting it into the ordered list would have given.
// Afterwards neighbours that agree on the leading sort field have equal
// names exactly when they share one name pointer (same_name_in_order).
// Every entry's directory must be a record keep_dir_path returned.
void add_file_to_list(const listed_dir* dir, const find_record& record);
void sort_file_list();
// After the sort, copies the names the entries point to into blocks of
// their own, one copy for neighbours that share one, and lets the walk's
// blocks go, where the run will hold much more for each file (contents
// compared) and several readers kept names apart; the order and the shared
// names stay as the sort left them.
void compact_names();

// For neighbours of the sorted list agreeing on the leading sort field.
inline bool same_name_in_order(const file_entry& a, const file_entry& b) { return a.name == b.name; }

// Whether compact_names copies the names into blocks of their own:
// as the run's criteria and readers call for, or always, or never. The
// output is the same either way; tests hold each way to that.
enum class name_compaction : std::uint8_t { as_needed, always, never };
void set_name_compaction(name_compaction policy);

// How often sort_file_list took its fast paths since clear_file_list: a
// range dealt into buckets by one byte of the keys, and a list sorted in
// buckets on several threads. Tests that must reach them read these.
struct sort_paths {
    std::size_t radix_deals = 0;
    std::size_t parallel_sorts = 0;
};
sort_paths sort_paths_taken();

// 1 when existing belongs before a newer entry e.
int entry_precedes(const file_entry& existing, const file_entry& e);

// The entry's timestamp: the date word high, the time word low.
std::uint32_t timestamp_of(const file_entry& e);

// Sign orders the timestamps (date high, time low); zero means equal.
int compare_file_times(const file_entry& a, const file_entry& b);

// Owns the per-directory records that entries refer to; null when memory
// does not allow the copy or the table of directories is full.
const listed_dir* keep_dir_path(const std::string& path, dir_handle handle);

// Empties the list, its names, devices and directory strings (for tests
// and new runs).
void clear_file_list();

}  // namespace vemo
