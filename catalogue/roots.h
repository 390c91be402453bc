// Turning path arguments into verified roots and walking them. Both routines
// leave the current drive and every drive's current directory as they were.
#pragma once

#include <string>

namespace vemo {

// The absolute form of path in out, answering 1; 0 with out untouched when
// path cannot be entered.
int resolve_dir_path(const std::string& path, std::string& out);
// Checks that path is an existing directory or drive and walks it; ends the
// run with name's message otherwise.
void search_root(const char* name, const std::string& path);
// Exactly two characters, the second a colon (only where drives exist).
bool is_bare_drive(const std::string& path);
// The current directory of the drive a bare-drive path names.
const std::string& drive_current_dir(const std::string& path, std::string& out);
// Selects path's drive, or ends the run when it cannot be selected; saved is
// the current directory read before, whose drive is selected again first.
void select_drive_or_exit(const std::string& path, const std::string& saved);

}  // namespace vemo
