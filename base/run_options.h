// The run's settings: filled once by option interpretation, read everywhere.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vemo {

// Criteria bits of run_options::match_flags.
inline constexpr std::uint8_t MATCH_CONTENTS = 1;
inline constexpr std::uint8_t MATCH_DATE = 2;
inline constexpr std::uint8_t MATCH_SIZE = 4;
inline constexpr std::uint8_t MATCH_NAME = 8;

// Primary sort keys: each is its criterion's bit shifted right by one.
inline constexpr std::uint8_t SORT_DATE = 1;
inline constexpr std::uint8_t SORT_SIZE = 2;
inline constexpr std::uint8_t SORT_NAME = 4;

// What stands in place of the listing (--format).
enum class output_format : std::uint8_t { listing, json, fdupes, null };

// Which files the walk lists (--exclude, --min-size, --max-size,
// --one-file-system); by default every file.
struct run_scope {
    std::vector<std::string> excludes;  // globs on a name or a path below its root
    std::int64_t min_size = 0;          // bytes, inclusive
    std::int64_t max_size = std::numeric_limits<std::int64_t>::max();
    bool one_file_system = false;  // no directory on another device than its root's
};

// Which member of each group --keep keeps; none: no action.
enum class keep_rule : std::uint8_t { none, first, oldest, newest };

// What is done to every group without a menu (--keep, --keep-under,
// --dry-run): one member kept, every other one deleted.
struct run_action {
    keep_rule keep = keep_rule::none;
    std::vector<std::string> keep_under;  // absolute directories, as roots are
    bool dry_run = false;                 // say what would be done, touch nothing
};

struct run_options {
    std::uint8_t match_flags = 0;
    std::uint8_t sort_key = 0;
    std::uint8_t descending = 0;
    std::uint8_t interactive = 0;
    std::uint8_t long_listing = 0;
    std::uint8_t verbosity = 0;  // count of -v: 1 statistics, 2 activity lines
    // Set only by the long options, which the short ones never reach.
    output_format format = output_format::listing;
    run_scope scope;
    run_action action;
};

extern run_options options;

// The program's fixed name, printed by every message but the scanner's.
inline constexpr const char* PROGRAM_NAME = "vemo";

}  // namespace vemo
