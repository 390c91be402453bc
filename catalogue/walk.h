// Depth-first walk of a directory tree into the file list.
#pragma once

#include <string>

namespace vemo {

// Lists every file below dir, descending into each subdirectory as it is
// met and, when very verbose, reporting it once its subtree is done. A
// directory already walked in this run is not walked again. Each directory
// is read to its end before the walk descends, and is reached again from
// its parent, so neither the depth of a tree nor its path lengths limit it.
void search_dir(const std::string& dir);
// Forgets which directories were walked (for tests and new runs).
void forget_walked_dirs();

}  // namespace vemo
