// The option scanner: takes the command line apart one option character at
// a time, POSIX-style, except that an illegal option or a missing argument
// answers 0. Its names live in vemo so they never meet the C library's.
#pragma once

namespace vemo {

// Index of the argument being scanned; starts at 1.
extern int optind;
// Diagnostics go to standard error while nonzero; starts at 1.
extern int opterr;
// The argument of the option just returned, or null.
extern char* optarg;
// Index of the next character within argv[optind]; starts at 1.
extern int optpos;

// The next option character of argv, -1 when the options are over (at the
// first non-option, a lone "-", or after "--"), or 0 after a diagnostic.
// A letter followed by ':' in options takes an argument, left in optarg.
int getopt(int argc, char* const argv[], const char* options);

// Puts the scanner back in its starting state, for a fresh command line.
void reset_getopt();

}  // namespace vemo
