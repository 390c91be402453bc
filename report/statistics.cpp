/*
 * Sums the file list into the global totals and prints them as the closing summary. count_files
 * must run before print_statistics, which only reads the counters; the duplicate and deleted
 * figures must be in totals by then as well.
 */
#include "report/statistics.h"

#include <cinttypes>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "platform/console.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

double ratio(std::uint64_t part, std::uint64_t whole) {
    return static_cast<double>(part) / static_cast<double>(whole);
}

void print_averages() {
    if (totals.dup_files == 0) return;
    // Integer division drops the fraction: 301 bytes in 3 files print as 100. The leading line
    // feed leaves a blank line after the totals.
    print_out("\nAverage duplicate file size = %" PRIu64, totals.dup_bytes / totals.dup_files);
    if (totals.total_files != 0) {
        print_out("\nAverage # of duplicates per file = %f",
                  ratio(totals.dup_files, totals.total_files));
    }
    if (totals.dup_names != 0) {
        print_out("\nAverage # of duplicates per duplicate name = %f",
                  ratio(totals.dup_files, totals.dup_names));
    }
    print_out("\n");
}

}  // namespace

// Adds to what totals already holds, so a second call without a reset counts the list twice.
void count_files() {
    for (const file_entry& entry : file_list) {
        ++totals.total_files;
        totals.total_bytes += static_cast<std::uint64_t>(entry.size);
    }
}

void print_statistics() {
    print_out("Total # of files = %" PRIu64 "\n", totals.total_files);
    print_out("Total bytes in files = %" PRIu64 "\n\n", totals.total_bytes);
    print_out("Total # of duplicate file names = %" PRIu64 "\n", totals.dup_names);
    print_out("Total # of duplicate files = %" PRIu64 "\n", totals.dup_files);
    print_out("Total bytes in duplicate files = %" PRIu64 "\n", totals.dup_bytes);
    // In these modes the line appears even when nothing was deleted, as 0.
    if (options.interactive || options.action.keep != keep_rule::none) {
        print_out("Total bytes deleted = %" PRIu64 "\n", totals.deleted_bytes);
    }
    print_averages();
}

}  // namespace vemo
