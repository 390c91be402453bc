// The run's settings: filled once by option interpretation, read everywhere.
#pragma once

#include <cstdint>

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

struct run_options {
    std::uint8_t match_flags = 0;
    std::uint8_t sort_key = 0;
    std::uint8_t descending = 0;
    std::uint8_t interactive = 0;
    std::uint8_t long_listing = 0;
    std::uint8_t verbosity = 0;  // count of -v: 1 statistics, 2 activity lines
};

extern run_options options;

// The program's fixed name, printed by every message but the scanner's.
inline constexpr const char* PROGRAM_NAME = "vemo";

}  // namespace vemo
