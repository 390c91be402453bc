#include "cli/driver.h"

#include <new>
#include <string>

#include "base/progress.h"
#include "base/run_options.h"
#include "base/shown_names.h"
#include "catalogue/file_list.h"
#include "catalogue/roots.h"
#include "cli/options.h"
#include "detect/candidates.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/group_action.h"
#include "report/json_format.h"
#include "report/listing.h"
#include "report/statistics.h"

namespace vemo {

namespace {

void search_all_roots(int first, int argc, char** argv) {
    std::string buffer;
    for (int i = first; i < argc; ++i) {
        if (!resolve_dir_path(argv[i], buffer)) buffer = argv[i];
        if (options.verbosity > 1) write_out({"finding duplicates under ", shown_out(buffer), ":\n\n"});
        search_root(PROGRAM_NAME, buffer);
    }
}

// Memory that runs out where no routine of the phase says otherwise ends
// the run with the phase's name, never with an abort.
template <typename Phase>
void run_phase(const char* name, Phase&& phase) {
    try {
        phase();
    } catch (const std::bad_alloc&) {
        print_out("%s: memory allocation failure\n", name);
        sys().exit_process(-1);
    }
}

}  // namespace

int run_vemo(int argc, char** argv) {
    decide_name_escapes();
    int first = 0;
    run_phase("parse_options", [&] { first = parse_options(argc, argv); });
    // A machine-readable report keeps standard output to itself.
    if (options.format != output_format::listing) send_messages_to_err(true);
    start_progress();
    run_phase("search_root", [&] { search_all_roots(first, argc, argv); });
    run_phase("sort_file_list", sort_file_list);
    run_phase("compact_names", compact_names);
    run_phase("index_candidates", index_candidates);
    run_phase("read_candidates", read_candidates);
    stop_progress();
    run_phase("report_duplicates", report_duplicates);
    if (options.verbosity >= 1) {
        count_files();
        if (options.format == output_format::json) {
            run_phase("print_statistics", write_json_statistics);
        } else {
            run_phase("print_statistics", print_statistics);
        }
        if (options.action.keep != keep_rule::none) print_action_summary();
    }
    flush_out();
    return 0;
}

}  // namespace vemo
