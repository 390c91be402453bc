#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>

#include "platform/host.h"
#include "platform/posix_platform.h"

namespace vemo {

namespace {

// The host keeps directories open, a share of the soft limit on
// descriptors, so that reader threads reach them without waiting on each
// other; many systems set that limit far below the hard one and leave
// raising it to the programs that need it.
void raise_descriptor_limit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A report of many groups is written in blocks of this size where it goes
// to a file or a pipe, not in the few kilobytes stdio picks; a terminal
// keeps its lines.
void buffer_standard_output() {
    // stdio takes the size only with a buffer given.
    static char buffer[64 * 1024];
    if (isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

}  // namespace

int run_on_host(program_main program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    raise_descriptor_limit();
    buffer_standard_output();
    posix_platform host;
    set_platform(host);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace vemo
