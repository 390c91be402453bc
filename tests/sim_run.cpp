/*
 * Runs vemo inside the test's own process on a simulated machine, turning an exit thrown as an
 * exception into a plain status, and captures its printed texts on a throwaway machine.
 */
#include "tests/sim_run.h"

#include "base/texts.h"
#include "cli/driver.h"
#include "cli/run_state.h"
#include "tests/command_line.h"

namespace vemo::test {

void reset_program_state() { reset_run_state(); }

int run_on_sim(dos_sim& sim, const std::vector<std::string>& args) {
    // Runs share one process, so state left by an earlier run would carry into this one.
    reset_program_state();
    set_platform(sim);
    std::vector<std::string> all{"VEMO"};
    all.insert(all.end(), args.begin(), args.end());
    command_line line(std::move(all));
    try {
        return run_vemo(line.argc(), line.argv());
    } catch (const simulated_exit& e) {
        return e.status;
    }
}

namespace {

std::string printed_text(void (*print)()) {
    dos_sim scratch;
    set_platform(scratch);
    print();
    return scratch.out_text();
}

}  // namespace

std::string usage_text() { return printed_text(print_usage); }

std::string documentation_text() { return printed_text(print_documentation); }
std::string help_text() { return printed_text(print_help); }

std::string version_text() { return printed_text(print_version); }

}  // namespace vemo::test
