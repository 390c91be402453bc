#include "platform/host.h"
#include "platform/posix_platform.h"

namespace vemo {

int run_on_host(program_main program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_platform host;
    set_platform(host);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace vemo
