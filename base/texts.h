// The usage and documentation texts, on standard output. Both name the
// program by its fixed name, never by the name it was started under.
#pragma once

namespace vemo {

// The banner and the short usage summary printed after every usage error.
void print_usage();
// The full documentation printed for -?.
void print_documentation();
// The full documentation with the long options, printed for --help.
void print_help();
// The usage text's first two lines, its title and version, for --version.
void print_version();

}  // namespace vemo
