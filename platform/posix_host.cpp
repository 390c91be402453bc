#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The walk's threads open and close directories side by side in one
// descriptor table. Each time it outgrows its room the kernel makes every
// open wait while it grows it, for a grace period in which no thread may
// still read the old one: milliseconds, a few times over for a tree of a
// few thousand directories. Grown once here, to the limit, before any
// thread starts, it never needs to grow again.
void grow_descriptor_table() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t room = std::min<rlim_t>(limit.rlim_cur, 65536);
    if (room < 2) return;
    const int any = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (any < 0) return;
    const int top = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(room - 1));
    if (top >= 0) close(top);
    close(any);
}

void write_all(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t done = write(STDOUT_FILENO, text, left);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        text += done;
        left -= static_cast<std::size_t>(done);
    }
}

}  // namespace

void exit_out_of_memory(const char* routine) {
    std::fflush(stdout);
    write_all(routine);
    write_all(": memory allocation failure\n");
    std::exit(-1 & 0xFF);
}

int run_on_host(program_main program, std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    raise_descriptor_limit();
    grow_descriptor_table();
    buffer_standard_output();
    posix_platform host;
    set_platform(host);
    return program(static_cast<int>(args.size()), argv.data());
}

}  // namespace vemo
