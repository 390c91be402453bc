// Directory records on the POSIX host: what a listing reports of each
// entry, and the listing of a directory through a descriptor.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// Nanoseconds since 1970, the unit of change stamps; saturated outside the
// years 1678 .. 2262, which is as far as 64 signed bits of them reach.
inline std::int64_t nanoseconds_of(const struct timespec& t) {
    constexpr std::int64_t per_second = 1000000000;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / per_second;
    if (t.tv_sec >= most) return std::numeric_limits<std::int64_t>::max();
    if (t.tv_sec < -most) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t.tv_sec) * per_second + t.tv_nsec;
}

// True exactly for "." and "..".
bool is_dot_name(const char* name);
// The record of the entry name whose lstat status is st.
void fill_record(find_record& rec, const char* name, const struct stat& st);
// True when st, the status of listed's name now, is still the regular file
// listed (same_file_as_listed, given done) and it is not read-only.
bool is_listed_file(const struct stat& st, const find_record& listed, const own_unlinks& done,
                    bool stable_inodes);

// Reads the kernel's directory records of the directory open as fd, from
// its position on, into buffer, as getdents64 does: the bytes given, 0 at
// the end, -1 (errno set) on failure.
using dir_records_reader = ssize_t (*)(int fd, void* buffer, std::size_t size);
// Every entry of the directory open as fd that passes mask, from its start,
// as list_dir gives them, the records read by read_records. False, out
// empty and errno set, when a read fails part-way or an entry cannot be
// looked at for a reason other than its removal: none of a listing cut
// short is used.
bool list_descriptor(int fd, std::uint8_t mask, std::vector<find_record>& out,
                     dir_records_reader read_records);

}  // namespace vemo
