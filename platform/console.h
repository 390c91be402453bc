// Formatted output through the active platform.
#pragma once

#include <string_view>

namespace vemo {

// printf-style output to standard output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unformatted text to standard output.
void write_out(std::string_view text);

}  // namespace vemo
