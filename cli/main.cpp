// vemo's entry. The host (platform/host.h) installs its platform and runs
// the driver. A Windows build, linked with -municode, starts at wmain with
// UTF-16 arguments, so that every name survives; every other host starts at
// main, with arguments as the host gives them.
#include "cli/driver.h"
#include "platform/host.h"
#include "platform/utf8.h"

int main(int argc, char** argv) { return vemo::run_on_host(vemo::run_vemo, {argv, argv + argc}); }

int wmain(int argc, wchar_t** argv) {
    return vemo::run_on_host(vemo::run_vemo, vemo::utf8_arguments(argc, argv));
}
