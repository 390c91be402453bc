// The one ordered list of every file found, and its order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// A directory the walk listed: its path for the user, its handle for the
// host. Every entry found in it points to this one record.
struct listed_dir {
    std::string path;
    dir_handle handle;
};

struct file_entry {
    find_record find;       // as the walk found it
    const listed_dir* dir;  // the file's directory
    std::uint8_t printed;   // set once listed as a group member
};

// Entries in the run's order once the search phase has ended; the list is
// only appended to during the walk and sorted once by sort_file_list.
extern std::vector<file_entry> file_list;

// The walk appends in walk order; sort_file_list then gives every entry
// the place that inserting it into the ordered list would have given.
void add_file_to_list(const listed_dir* dir, find_record record);
// Room for files entries in all, asked for before a walk adds them; without
// it the list merely grows as it goes.
void reserve_file_list(std::size_t files);
void sort_file_list();

// 1 when existing belongs before a new file with dir and record.
int entry_precedes(const file_entry& existing, const listed_dir* dir,
                   const find_record& record);

// The entry's timestamp: the date word high, the time word low.
std::uint32_t timestamp_of(const find_record& r);

// Sign orders the timestamps (date high, time low); zero means equal.
int compare_file_times(const find_record& a, const find_record& b);

// Owns the per-directory records that entries point to; null when memory
// does not allow the copy.
const listed_dir* keep_dir_path(const std::string& path, dir_handle handle);

// Empties the list and the directory strings (for tests and new runs).
void clear_file_list();

}  // namespace vemo
