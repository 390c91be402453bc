// The long options beyond the scanner's letters. One is recognised only
// where the scanner would reject the argument: at the start of an argument
// before the first path, spelled exactly "--NAME" or "--NAME=VALUE".
#pragma once

namespace vemo {

// True when arg is one of the long options, which is then applied to
// options; a malformed value ends the run as a usage error.
bool take_long_option(const char* arg);
// The rules between long and short options, once all are read.
void settle_long_options();

}  // namespace vemo
