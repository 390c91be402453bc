// The tests that decide whether two listed files are duplicates.
#pragma once

#include "catalogue/file_list.h"

namespace vemo {

// 1 when b is a duplicate of a under the chosen criteria. The content test,
// the only costly one, runs only when every other criterion holds.
int files_match(const file_entry& a, const file_entry& b);

}  // namespace vemo
