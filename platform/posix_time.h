// DOS packed dates and times of the POSIX host's modification times.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

namespace vemo {

// DOS packed date (high 16 bits) and time (low 16 bits) of t in local time,
// seconds rounded down to even, clamped to 1980-01-01 .. 2107-12-31 23:59:58.
std::uint32_t dos_stamp_of(std::time_t t);
// Reads the local time zone afresh (TZ) and forgets what dos_stamp_of has
// learnt of the last one; the host does this when it is made.
void learn_local_zone();
// Asks the memory dos_stamp_of will read for each of times to be brought
// near, all at once, so that the misses overlap one another.
void prefetch_stamps(const std::vector<std::time_t>& times);

}  // namespace vemo
