// DOS packed dates and times of POSIX modification times in local time,
// learnt a day at a time and shared by every thread.
#include "platform/posix_time.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace vemo {

namespace {

constexpr std::uint32_t EARLIEST_STAMP = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr std::uint32_t LATEST_STAMP =                               // 2107-12-31 23:59:58
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

std::uint32_t stamp_of_local(const struct tm& tm) {
    int year = tm.tm_year + 1900;
    if (year < 1980) return EARLIEST_STAMP;
    if (year > 2107) return LATEST_STAMP;
    std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                         static_cast<std::uint32_t>(tm.tm_mday);
    int seconds = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                         (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                         static_cast<std::uint32_t>(seconds / 2);
    return (date << 16) | time;
}

std::uint32_t convert_stamp(std::time_t t) {
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return t < 0 ? EARLIEST_STAMP : LATEST_STAMP;
    return stamp_of_local(tm);
}

constexpr std::int64_t DAY = 24 * 60 * 60;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds since the epoch as whole days and the seconds into the last,
// rounded down for times before it too.
struct day_and_second {
    std::int64_t day;
    std::int64_t second;
};

day_and_second split_days(std::int64_t seconds) {
    // One division for both, as every stamp of a walk is split twice.
    std::int64_t day = seconds / DAY;
    std::int64_t second = seconds - day * DAY;
    if (second < 0) {
        second += DAY;
        --day;
    }
    return {day, second};
}

struct tm civil_from_seconds(std::int64_t seconds) {
    const auto [whole_days, in_day] = split_days(seconds);
    std::int64_t days = whole_days + 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    struct tm tm {};
    tm.tm_year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2) - 1900);
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    tm.tm_hour = static_cast<int>(in_day / 3600);
    tm.tm_min = static_cast<int>(in_day / 60 % 60);
    tm.tm_sec = static_cast<int>(in_day % 60);
    return tm;
}

// Converting every stamp with localtime_r would cost a file a call, and
// the calls take one lock process-wide. Local time is UTC moved by an
// offset that changes a few times a year at most, so the offset is learnt
// once a UTC day, from the day's first and last second, and shared by all
// threads. A day those two seconds do not show running straight (the
// offset or a leap second changing within it) is converted stamp by stamp.
// The days kept run from the last of 1979 to the first of 2108 anywhere;
// other stamps are clamped anyway.
constexpr std::int64_t FIRST_DAY = days_from_civil(1979, 12, 30);
constexpr std::int64_t LAST_DAY = days_from_civil(2108, 1, 2);
constexpr std::int32_t UNLEARNT = 0;
constexpr std::int32_t CROOKED = 1;
constexpr std::int32_t OFFSET_BIAS = 1 << 20;  // above any offset kept

// The DOS dates of local days are learnt as they are met, and shared too;
// the calendar is the same in every zone. No DOS date is below 32 (months
// start at 1), which leaves room for marks.
constexpr std::uint16_t DATE_UNLEARNT = 0;
constexpr std::uint16_t BEFORE_1980 = 1;
constexpr std::uint16_t AFTER_2107 = 2;

// What is known of a day: the offset of the UTC day, and the date of the
// local day of the same number, side by side, as most stamps need both.
struct day_facts {
    std::atomic<std::int32_t> offset{UNLEARNT};
    std::atomic<std::uint16_t> date{DATE_UNLEARNT};
};

// A UTC day's local time lies within a day either side of it. The table
// is constant-initialised: no guard to test on each of a million calls.
day_facts facts_table[LAST_DAY - FIRST_DAY + 3];

day_facts& facts_of(std::int64_t day) { return facts_table[day - (FIRST_DAY - 1)]; }

std::uint16_t date_of_local_day(std::int64_t day) {
    std::atomic<std::uint16_t>& slot = facts_of(day).date;
    std::uint16_t date = slot.load(std::memory_order_relaxed);
    if (date == DATE_UNLEARNT) {
        const struct tm midnight = civil_from_seconds(day * DAY);
        const int year = midnight.tm_year + 1900;
        date = year < 1980   ? BEFORE_1980
               : year > 2107 ? AFTER_2107
                             : static_cast<std::uint16_t>(stamp_of_local(midnight) >> 16);
        slot.store(date, std::memory_order_relaxed);
    }
    return date;
}

std::uint32_t stamp_of_day(std::uint16_t date, std::int64_t in_day) {
    const auto seconds = static_cast<std::uint32_t>(in_day);
    return std::uint32_t{date} << 16 | (seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2;
}

// The stamp of seconds counted in local time, of a day next to a kept one.
std::uint32_t stamp_of_local_seconds(std::int64_t local) {
    const auto [day, in_day] = split_days(local);
    const std::uint16_t date = date_of_local_day(day);
    if (date == BEFORE_1980) return EARLIEST_STAMP;
    if (date == AFTER_2107) return LATEST_STAMP;
    return stamp_of_day(date, in_day);
}

bool shows_local(const struct tm& local, std::int64_t seconds) {
    const struct tm expected = civil_from_seconds(seconds);
    return local.tm_year == expected.tm_year && local.tm_mon == expected.tm_mon &&
           local.tm_mday == expected.tm_mday && local.tm_hour == expected.tm_hour &&
           local.tm_min == expected.tm_min && local.tm_sec == expected.tm_sec;
}

std::int32_t learn_day(std::int64_t day) {
    const std::time_t first = static_cast<std::time_t>(day * DAY);
    const std::time_t last = first + DAY - 1;
    struct tm a, b;
    // An offset of a day or more (POSIX zones reach 24:59:59) would move a
    // stamp past the neighbouring days the tables keep.
    if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr ||
        a.tm_gmtoff != b.tm_gmtoff || a.tm_gmtoff <= -DAY || a.tm_gmtoff >= DAY ||
        !shows_local(a, first + a.tm_gmtoff) || !shows_local(b, last + b.tm_gmtoff)) {
        return CROOKED;
    }
    return static_cast<std::int32_t>(a.tm_gmtoff) + OFFSET_BIAS;
}

}  // namespace

void learn_local_zone() {
    tzset();
    for (std::int64_t day = FIRST_DAY; day <= LAST_DAY; ++day) {
        facts_of(day).offset.store(UNLEARNT, std::memory_order_relaxed);
    }
}

namespace {

// dos_stamp_of for a stamp whose days are not both learnt, or not plain.
[[gnu::noinline]] std::uint32_t learn_stamp(std::time_t t) {
    const std::int64_t seconds = t;
    const std::int64_t day = split_days(seconds).day;
    if (day < FIRST_DAY || day > LAST_DAY) return convert_stamp(t);
    std::atomic<std::int32_t>& slot = facts_of(day).offset;
    // Threads learning one day at once learn the same offset.
    std::int32_t offset = slot.load(std::memory_order_relaxed);
    if (offset == UNLEARNT) {
        offset = learn_day(day);
        slot.store(offset, std::memory_order_relaxed);
    }
    if (offset == CROOKED) return convert_stamp(t);
    return stamp_of_local_seconds(seconds + (offset - OFFSET_BIAS));
}

}  // namespace

std::uint32_t dos_stamp_of(std::time_t t) {
    // Almost every stamp falls on days learnt before: two loads, no call,
    // and nothing of the rare paths saved and restored around them.
    const std::int64_t day = split_days(t).day;
    if (day >= FIRST_DAY && day <= LAST_DAY) {
        const std::int32_t offset = facts_of(day).offset.load(std::memory_order_relaxed);
        if (offset > CROOKED) {
            const auto [local_day, in_day] = split_days(t + (offset - OFFSET_BIAS));
            const std::uint16_t date = facts_of(local_day).date.load(std::memory_order_relaxed);
            if (date > AFTER_2107) return stamp_of_day(date, in_day);
        }
    }
    return learn_stamp(t);
}

void prefetch_stamps(const std::vector<std::time_t>& times) {
    for (std::time_t t : times) {
        const std::int64_t day = split_days(t).day;
        if (day >= FIRST_DAY && day <= LAST_DAY) __builtin_prefetch(&facts_of(day));
    }
}

}  // namespace vemo
