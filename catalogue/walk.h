// Depth-first walk of a directory tree into the file list.
#pragma once

#include <string>

namespace vemo {

// Lists every file below dir, descending into subdirectories as they are
// met. A directory already walked in this run is not walked again.
void search_dir(const std::string& dir);
// Searches parent's subdirectory name, then reports it when very verbose.
void search_subdir(const std::string& parent, const std::string& name);
// Forgets which directories were walked (for tests and new runs).
void forget_walked_dirs();

}  // namespace vemo
