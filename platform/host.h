// Starting vemo on the machine it runs on: each host (posix_host.cpp,
// win32_host.cpp) makes its own platform active for the run.
#pragma once

#include <string>
#include <vector>

namespace vemo {

using program_main = int (*)(int argc, char** argv);

// Installs this host's platform and runs program with args (UTF-8, the
// program's name first); answers its exit status.
int run_on_host(program_main program, std::vector<std::string> args);

// "<routine>: memory allocation failure\n" straight to standard output,
// with nothing allocated, and the end of the process with status -1: for
// memory that runs out before the host's platform is in place.
[[noreturn]] void exit_out_of_memory(const char* routine);

}  // namespace vemo
