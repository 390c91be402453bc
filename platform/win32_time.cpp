/*
 * Turns the 100 ns ticks of a Windows file time into packed DOS stamps and Unix nanoseconds, and
 * joins the two halves of a FILETIME into one signed count. The functions share no state, and a
 * time outside a target's range gives the nearest end of it, not an error.
 */
#include "platform/win32_time.h"

#include <limits>

namespace vemo {

namespace {

constexpr std::uint32_t earliest = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr std::uint32_t latest =                               // 2107-12-31 23:59:58
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
constexpr std::int64_t unix_epoch_ticks = 116'444'736'000'000'000;  // 1970 in 1601's terms

// Local wall-clock time of a UTC file time; false when Win32 has none.
bool local_time_of(std::int64_t file_time, SYSTEMTIME& local) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(file_time);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(file_time) >> 32);
    SYSTEMTIME utc;
    // Not FileTimeToLocalFileTime: it applies today's daylight-saving offset.
    return file_time >= 0 && FileTimeToSystemTime(&ft, &utc) &&
           SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
}

}  // namespace

std::uint32_t dos_stamp_of(std::int64_t file_time) {
    SYSTEMTIME local;
    // Without a calendar date only the side matters: a negative count, before 1601, gives the
    // earliest stamp, one too large for Win32 the latest.
    if (!local_time_of(file_time, local)) return file_time < unix_epoch_ticks ? earliest : latest;
    if (local.wYear < 1980) return earliest;
    if (local.wYear > 2107) return latest;
    const std::uint32_t date = static_cast<std::uint32_t>(local.wYear - 1980) << 9 |
                               static_cast<std::uint32_t>(local.wMonth) << 5 | local.wDay;
    const std::uint32_t time = static_cast<std::uint32_t>(local.wHour) << 11 |
                               static_cast<std::uint32_t>(local.wMinute) << 5 |
                               static_cast<std::uint32_t>(local.wSecond / 2);
    // 1992-05-17 14:03:22 gives date 12 << 9 | 5 << 5 | 17 = 0x18B1 and time 14 << 11 | 3 << 5 |
    // 11 = 0x706B, so 0x18B1706B.
    return date << 16 | time;
}

std::int64_t unix_ns_of(std::int64_t file_time) {
    // The largest count that can be multiplied by 100 without overflow, so the range is tested
    // before the product is formed.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 100;
    const std::int64_t ticks = file_time - unix_epoch_ticks;
    if (ticks > most) return std::numeric_limits<std::int64_t>::max();
    if (ticks < -most) return std::numeric_limits<std::int64_t>::min();
    return ticks * 100;
}

std::int64_t file_time_of(FILETIME t) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                     t.dwLowDateTime);
}

}  // namespace vemo
