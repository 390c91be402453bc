// Joining a directory and a name, for use and for display. The separator is
// the active platform's: no separator is doubled after a root.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// dir, a separator unless dir already ends in one, and name.
std::string append_dir_to_path(const std::string& dir, const std::string& name);
// Prints the same joined form to standard output, no newline; nothing for a
// null dir.
void print_path(const std::string* dir, std::string_view name);
// True exactly for "." and "..".
bool is_dot_dir(const char* name);

}  // namespace vemo
