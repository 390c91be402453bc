// DOS packed dates and times of the POSIX host's modification times.
#pragma once

#include <cstdint>
#include <ctime>

namespace vemo {

// DOS packed date (high 16 bits) and time (low 16 bits) of t in local time,
// seconds rounded down to even, clamped to 1980-01-01 .. 2107-12-31 23:59:58.
std::uint32_t dos_stamp_of(std::time_t t);
// Reads the local time zone afresh (TZ) and forgets what dos_stamp_of has
// learnt of the last one; the host does this when it is made.
void learn_local_zone();
// Asks the memory dos_stamp_of(t) will read to be brought near, so that a
// listing's stamps can be asked for together.
void prefetch_stamp(std::time_t t);

}  // namespace vemo
