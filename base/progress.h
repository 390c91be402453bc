// A status line on standard error while the tree is walked and contents are
// read before the report: directories and files seen, bytes read (of the
// bytes to read, once all the reads are planned), and a rate. Drawn only
// when standard error is a terminal, at once and then at most ten times a
// second, never wider than the terminal less a column, and erased before
// the report begins, so standard output, pipes and files see exactly what
// they would without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
// As start_progress, with now as the clock and no thread of its own: the
// line is redrawn only when tick_progress is called. The rules, for tests
// that set the time themselves.
using progress_clock = std::function<std::chrono::steady_clock::time_point()>;
void start_progress_ticked(progress_clock now);
// Redraws the line if a tenth of a second has passed since it last was.
void tick_progress();

// Counts, from any thread.
void note_directory_read(std::uint64_t files);
void note_bytes_to_read(std::uint64_t bytes);
// No more bytes to read will be noted: the total is known from now on.
void note_reads_planned();
void note_bytes_read(std::uint64_t bytes);

}  // namespace vemo
