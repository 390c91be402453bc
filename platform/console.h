// Formatted output through the active platform.
#pragma once

#include <string_view>

namespace vemo {

// printf-style output to standard output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unformatted text to standard output.
void write_out(std::string_view text);
// Prints message on standard output and ends the run with status -1.
[[noreturn]] void fail(const char* message);

}  // namespace vemo
