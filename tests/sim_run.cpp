#include "tests/sim_run.h"

#include "catalogue/file_list.h"
#include "catalogue/walk.h"
#include "cli/driver.h"
#include "cli/getopt.h"
#include "cli/run_options.h"
#include "cli/texts.h"
#include "detect/content_cache.h"
#include "report/delete_menu.h"
#include "report/run_totals.h"

namespace vemo::test {

namespace {
void reset_program_state() {
    options = {};
    totals = {};
    clear_file_list();
    forget_walked_dirs();
    reset_getopt();
    reset_answer_input();
    clear_content_cache();
}
}  // namespace

int run_on_sim(dos_sim& sim, const std::vector<std::string>& args) {
    reset_program_state();
    set_platform(sim);
    // The program may fold its arguments in place: give it copies.
    std::vector<std::string> store{"VEMO"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    try {
        return run_vemo(static_cast<int>(store.size()), argv.data());
    } catch (const simulated_exit& e) {
        return e.status;
    }
}

std::string usage_text() {
    dos_sim scratch;
    set_platform(scratch);
    print_usage();
    return scratch.out_text();
}

}  // namespace vemo::test
