// The path-list formats: --format=fdupes, one path a line and a blank line
// after each group, and --format=null, each path and each group ended by a
// NUL (for xargs -0).
#pragma once

#include <string>

#include "catalogue/file_list.h"
#include "report/group.h"

namespace vemo {

// The entry's full path as the listing prints it: its directory, a
// separator unless the directory ends in one, and its name.
void append_entry_path(std::string& out, const file_entry& entry);

// The group as fdupes lists it. A path holding a line feed or carriage
// return would read as two members, or forge one: that file is left out
// with a word on standard error, and a group left with fewer than two
// files is left out whole.
void write_fdupes_group(const duplicate_group& group);
// The group with every path, and then the group, ended by a NUL: no name
// holds one.
void write_null_group(const duplicate_group& group);

}  // namespace vemo
