#include <windows.h>

#include "platform/host.h"
#include "platform/win32_platform.h"

namespace vemo {

int run_on_host(program_main program, std::vector<std::string> args) {
    // A drive without its disk is an error to report, not a dialog to answer.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    win32_platform host;
    set_platform(host);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace vemo
