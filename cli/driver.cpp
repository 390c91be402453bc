#include "cli/driver.h"

#include <string>

#include "catalogue/file_list.h"
#include "catalogue/roots.h"
#include "cli/options.h"
#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/listing.h"
#include "report/statistics.h"

namespace vemo {

namespace {

void search_all_roots(int first, int argc, char** argv) {
    std::string buffer;
    for (int i = first; i < argc; ++i) {
        if (!resolve_dir_path(argv[i], buffer)) buffer = argv[i];
        if (options.verbosity > 1) print_out("finding duplicates under %s:\n\n", buffer.c_str());
        search_root(PROGRAM_NAME, buffer);
    }
}

}  // namespace

int run_vemo(int argc, char** argv) {
    const int first = parse_options(argc, argv);
    search_all_roots(first, argc, argv);
    sort_file_list();
    report_duplicates();
    if (options.verbosity >= 1) {
        count_files();
        print_statistics();
    }
    sys().flush_out();
    return 0;
}

}  // namespace vemo
