// Option interpretation: the command line into the run_options record.
#pragma once

namespace vemo {

// Fills options from argv (options and scanner in their starting state) and
// answers the index of the first path argument. Applies the defaults: match
// names, sizes and dates; sort by name, ascending. Ends the run itself: on a
// usage error with its message and the usage text, status -1; on -?, or
// --help as the only argument, with the full documentation, status 0; on
// --version as the only argument with the title and version lines, status 0.
// Folds -m, -o and -s arguments to lower case in place.
int parse_options(int argc, char** argv);

}  // namespace vemo
