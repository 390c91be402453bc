// The tests that decide whether two listed files are duplicates.
#pragma once

#include "catalogue/file_list.h"

namespace vemo {

// 1 when the entry at position b of file_list is a duplicate of the one at
// a under the chosen criteria. The content test, the only costly one, runs
// only when every other criterion holds.
int files_match(std::size_t a, std::size_t b);

}  // namespace vemo
