// The -v summary: totals over the whole list and the duplicate counters.
#pragma once

namespace vemo {

// Adds every entry of file_list to total_files and its size to total_bytes,
// entries of deleted files included.
void count_files();

// Prints the totals, the bytes deleted in interactive mode, and the
// averages that the counters allow.
void print_statistics();

}  // namespace vemo
