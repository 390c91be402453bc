// Runs the whole program against a simulated DOS machine, from fresh
// program-wide state, and tells how the run ended.
#pragma once

#include <string>
#include <vector>

#include "platform/dos_sim.h"

namespace vemo::test {

// Puts every program-wide record back in its starting state.
void reset_program_state();

// Resets every program-wide record, installs sim and runs vemo with args
// (argv[0] "VEMO"); answers the exit status, that of exit_process included.
int run_on_sim(dos_sim& sim, const std::vector<std::string>& args);

// The usage text and the full documentation as the program prints them, for
// expected outputs; each is printed on a machine of its own, so the active
// platform must be installed again afterwards.
std::string usage_text();
std::string documentation_text();
// The documentation with the long options, as --help prints it.
std::string help_text();
// The title and version lines, as --version prints them.
std::string version_text();

}  // namespace vemo::test
