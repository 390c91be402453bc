// The straightforward forms of the list order, the group scan and the delete
// menus: ordered insertion (a stable sort for lists of many thousands), a
// scan of every later entry, and the plain content comparison. The oracle
// test holds the program's fast forms to them.
#pragma once

namespace vemo::test {

// Runs a command line as vemo does on the active platform, but builds its own
// list in order and reports from it; the walk, the option interpretation
// and the printing routines are the program's. Program-wide state must be
// fresh. Answers the exit status.
int run_reference(int argc, char** argv);

}  // namespace vemo::test
