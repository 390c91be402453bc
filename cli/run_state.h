// The program-wide records of a run, put back together: the settings, the
// totals, the option scanner, the file list with everything it owns, the
// directories walked, the candidate index, what is known of contents, and
// the delete menus' input and own deletes, and where messages go.
#pragma once

namespace vemo {

// Every program-wide record as it stands when the process starts (for
// tests and new runs).
void reset_run_state();

}  // namespace vemo
