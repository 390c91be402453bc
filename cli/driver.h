// The order of a run: options, then every root searched, then the report.
#pragma once

namespace vemo {

// Runs vemo on the active platform; answers the exit status.
int run_vemo(int argc, char** argv);

}  // namespace vemo
