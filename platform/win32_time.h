// File times as vemo records them on Windows.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vemo {

// DOS packed date (high 16 bits) and time (low 16 bits) of a file time in
// local time, by the time-zone rules in force at that date (a summer file
// keeps its summer offset in winter), seconds rounded down to even, clamped
// to 1980-01-01 .. 2107-12-31 23:59:58.
std::uint32_t dos_stamp_of(std::int64_t file_time);
// A file time (100 ns since 1601, UTC) in nanoseconds since 1970, the unit
// of change stamps; saturated outside the years 1678 .. 2262.
std::int64_t unix_ns_of(std::int64_t file_time);
std::int64_t file_time_of(FILETIME t);

}  // namespace vemo
