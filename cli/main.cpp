// vemo's entry. The host (platform/host.h) installs its platform and runs
// the driver. A Windows build, linked with -municode, starts at wmain with
// UTF-16 arguments, so that every name survives; every other host starts at
// main, with arguments as the host gives them.
#include <cstdlib>
#include <new>

#include "cli/driver.h"
#include "platform/host.h"
#include "platform/utf8.h"

namespace {

// The C++ runtime sets some 72 KiB aside at start-up to throw with once
// memory has run out; a process that could not have it then aborts at its
// first failed allocation. Start-up only ever takes more, so one that can
// have as much now had it then.
bool has_room_to_throw() {
    void* volatile room = std::malloc(80 * 1024);
    std::free(room);
    return room != nullptr;
}

// Memory that runs out before the driver's phases take over (the host's
// arguments, its platform) ends the run like any other shortage, never
// with an abort.
template <typename Start>
int start_on_host(Start start) {
    if (!has_room_to_throw()) vemo::exit_out_of_memory("main");
    try {
        return start();
    } catch (const std::bad_alloc&) {
        vemo::exit_out_of_memory("main");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return start_on_host([&] { return vemo::run_on_host(vemo::run_vemo, {argv, argv + argc}); });
}

int wmain(int argc, wchar_t** argv) {
    return start_on_host(
        [&] { return vemo::run_on_host(vemo::run_vemo, vemo::utf8_arguments(argc, argv)); });
}
