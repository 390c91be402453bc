// A status line on standard error while the tree is walked and contents are
// read before the report: directories and files seen, bytes read of bytes
// to read, and a rate. Drawn only when standard error is a terminal, at
// most ten times a second, and erased before the report begins, so
// standard output, pipes and files see exactly what they would without it.
#pragma once

#include <cstdint>
#include <string_view>

namespace vemo {

// Starts drawing when standard error is a terminal (and -vv does not
// report the activity itself); otherwise every call here does nothing.
void start_progress();
// Erases the line and stops drawing; the report may begin.
void stop_progress();

// Writes line to standard error clear of the status line, which is drawn
// again below it.
void write_err_line(std::string_view line);

// Counts, from any thread.
void note_directory_read(std::uint64_t files);
void note_bytes_to_read(std::uint64_t bytes);
void note_bytes_read(std::uint64_t bytes);

}  // namespace vemo
