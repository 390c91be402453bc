// The order of the one list, worked out by a sort of the whole list once
// the walk has ended.
#pragma once

#include <cstdint>
#include <vector>

#include "catalogue/file_list.h"

namespace vemo {

// The entries of file_list in the run's order, by their positions in the
// list, as inserting each into the ordered list would have placed it;
// same_name[k] tells whether the entry that goes to slot k has the name of
// the one before it.
std::vector<std::uint32_t> sort_order(std::vector<bool>& same_name);
// Forgets the paths sort_paths_taken counts (for tests and new runs).
void forget_sort_paths();

}  // namespace vemo
