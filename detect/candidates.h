// An index on the cheap criteria, so that a group scan visits only the
// entries that can match its head, in list order, instead of the whole list.
#pragma once

#include <cstddef>
#include <vector>

namespace vemo {

inline constexpr std::size_t NO_CANDIDATE = static_cast<std::size_t>(-1);

// For every entry of file_list, the position of the next entry in list order
// that agrees with it in every chosen criterion but contents, or NO_CANDIDATE.
std::vector<std::size_t> link_candidates();

}  // namespace vemo
