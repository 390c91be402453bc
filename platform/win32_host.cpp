#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/win32_platform.h"

namespace vemo {

namespace {

// Every byte of text to out, while it takes them; the caller writes its
// line end as "\r\n", as the console does.
void write_all(HANDLE out, const char* text) {
    for (DWORD left = static_cast<DWORD>(std::strlen(text)); left > 0;) {
        DWORD done = 0;
        if (!WriteFile(out, text, left, &done, nullptr) || done == 0) return;
        text += done;
        left -= done;
    }
}

}  // namespace

void exit_out_of_memory(const char* routine) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) std::exit(-1 & 0xFF);
    write_all(out, routine);
    write_all(out, ": memory allocation failure\r\n");
    std::exit(-1 & 0xFF);
}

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
