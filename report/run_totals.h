// Statistics counters; updated only when verbosity is at least 1.
#pragma once

#include <cstdint>

namespace vemo {

struct run_totals {
    std::uint64_t total_bytes = 0;
    std::uint64_t dup_bytes = 0;
    std::uint64_t deleted_bytes = 0;
    std::uint64_t total_files = 0;
    std::uint64_t dup_names = 0;  // duplicate groups printed or offered
    std::uint64_t dup_files = 0;  // files in those groups, heads included
};

extern run_totals totals;

}  // namespace vemo
