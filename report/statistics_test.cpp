/*
 * Checks the exact text of the statistics summary against a simulated platform that collects the
 * output. The fixture resets the global options, totals and file list, add_files fills the list,
 * and summary runs the count and then the printing. No duplicate search runs here, so the tests
 * set the dup_ and deleted counters by hand.
 */
#include "report/statistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "platform/dos_sim.h"
#include "report/run_totals.h"

namespace vemo {
namespace {

class StatisticsTest : public ::testing::Test {
protected:
    // options, totals and file_list are globals, so leftovers from one test would show in the next
    // one's sums. dir is taken only after the list is cleared.
    void SetUp() override {
        set_platform(sim);
        options = {};
        totals = {};
        clear_file_list();
        dir = keep_dir_path("C:\\DATA", 0);
    }
    void TearDown() override { clear_file_list(); }

    // The list's length goes into the name, so repeated calls go on counting: F0.DAT to F2.DAT,
    // then F3.DAT. printed is set on the entry just added, at the end of the list.
    void add_files(int n, std::int64_t size, std::uint8_t printed = 0) {
        for (int i = 0; i < n; ++i) {
            find_record record;
            record.size = size;
            record.name = "F" + std::to_string(file_list.size()) + ".DAT";
            add_file_to_list(dir, record);
            file_list[file_list.size() - 1].printed = printed;
        }
    }

    // What main does after the report.
    std::string summary() {
        count_files();
        print_statistics();
        return sim.out_text();
    }

    dos_sim sim;
    const listed_dir* dir = nullptr;
};

// 3 * 100 + 7 * 50 = 650 bytes; 300 / 3 gives the average size 100, and 3 of 10 files give
// 0.300000.
TEST_F(StatisticsTest, TenFilesWithOneGroupOfThree) {
    add_files(3, 100);
    add_files(7, 50);
    totals.dup_files = 3;
    totals.dup_names = 1;
    totals.dup_bytes = 300;
    EXPECT_EQ(summary(),
              "Total # of files = 10\n"
              "Total bytes in files = 650\n"
              "\n"
              "Total # of duplicate file names = 1\n"
              "Total # of duplicate files = 3\n"
              "Total bytes in duplicate files = 300\n"
              "\n"
              "Average duplicate file size = 100"
              "\n"
              "Average # of duplicates per file = 0.300000"
              "\n"
              "Average # of duplicates per duplicate name = 3.000000"
              "\n");
}

// With dup_files at 0 the averages are left out whole. The two cases differ only in the deleted
// line, which interactive mode prints even at 0.
TEST_F(StatisticsTest, NoDuplicatesPrintsTotalsOnly) {
    const struct {
        std::uint8_t interactive;
        const char* expected;
    } cases[] = {
        {0,
         "Total # of files = 4\n"
         "Total bytes in files = 28\n"
         "\n"
         "Total # of duplicate file names = 0\n"
         "Total # of duplicate files = 0\n"
         "Total bytes in duplicate files = 0\n"},
        {1,
         "Total # of files = 4\n"
         "Total bytes in files = 28\n"
         "\n"
         "Total # of duplicate file names = 0\n"
         "Total # of duplicate files = 0\n"
         "Total bytes in duplicate files = 0\n"
         "Total bytes deleted = 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interactive ? "interactive" : "listing");
        // count_files adds to totals, so without this reset the second case would report 8 files
        // and 56 bytes.
        totals = {};
        sim.clear_output();
        clear_file_list();
        dir = keep_dir_path("C:\\DATA", 0);
        add_files(4, 7);
        options.interactive = c.interactive;
        EXPECT_EQ(summary(), c.expected);
    }
}

// 2 * 100 + 101 + 3 * 10 = 331 bytes, with the printed entries counted like the rest. 301 / 3 is
// 100.33 and prints as 100.
TEST_F(StatisticsTest, DeletedFilesStillCountAndAverageSizeTruncates) {
    options.interactive = 1;
    add_files(2, 100, 1);  // deleted from the menu: entries stay in the list
    add_files(1, 101, 1);
    add_files(3, 10);
    totals.dup_files = 3;
    totals.dup_names = 1;
    totals.dup_bytes = 301;
    totals.deleted_bytes = 200;
    EXPECT_EQ(summary(),
              "Total # of files = 6\n"
              "Total bytes in files = 331\n"
              "\n"
              "Total # of duplicate file names = 1\n"
              "Total # of duplicate files = 3\n"
              "Total bytes in duplicate files = 301\n"
              "Total bytes deleted = 200\n"
              "\n"
              "Average duplicate file size = 100"
              "\n"
              "Average # of duplicates per file = 0.500000"
              "\n"
              "Average # of duplicates per duplicate name = 3.000000"
              "\n");
}

// 70000 files pass the 16-bit limit of 65535, and 2 * 5368709120 = 10737418240 bytes pass the
// 32-bit limit of 4294967295. 2 / 70000 is about 0.0000286, which %f rounds to 0.000029.
TEST_F(StatisticsTest, CountsAndSizesBeyondNarrowWidths) {
    constexpr std::int64_t five_gib = 5LL << 30;
    add_files(2, five_gib);
    add_files(69'998, 0);
    totals.dup_files = 2;
    totals.dup_names = 1;
    totals.dup_bytes = 2 * five_gib;
    EXPECT_EQ(summary(),
              "Total # of files = 70000\n"
              "Total bytes in files = 10737418240\n"
              "\n"
              "Total # of duplicate file names = 1\n"
              "Total # of duplicate files = 2\n"
              "Total bytes in duplicate files = 10737418240\n"
              "\n"
              "Average duplicate file size = 5368709120"
              "\n"
              "Average # of duplicates per file = 0.000029"
              "\n"
              "Average # of duplicates per duplicate name = 2.000000"
              "\n");
}

}  // namespace
}  // namespace vemo
