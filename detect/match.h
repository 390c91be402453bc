// The tests that decide whether two listed files are duplicates.
#pragma once

#include "catalogue/file_list.h"

namespace vemo {

// 1 when b is a duplicate of a under the chosen criteria. The content test,
// the only costly one, runs only when every other criterion holds.
int files_match(const file_entry& a, const file_entry& b);
// 1 when a and b are equal in the primary sort key alone.
int same_sort_key(const file_entry& a, const file_entry& b);
// 1 when the primary sort key is also a match criterion.
int sort_key_is_criterion();

}  // namespace vemo
