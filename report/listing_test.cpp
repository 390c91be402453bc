/*
 * Holds the report's text to the character. Three tests build a small simulated disk, run a
 * command line on it and compare all of standard output, so they cover the choice and order of
 * groups as well as the wording of headers, members and totals. The last test needs no disk: it
 * puts packed dates and times straight into an entry and checks date_time_text against a printf
 * format.
 */
#include "report/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

using test::run_on_sim;

// Same name, size and time in A and B; C's copy has other contents; D holds
// a file of another name but the same size and time; E's copy is 2 s later.
void fill_tree(dos_sim& sim) {
    const auto date = dos_date(1992, 5, 17);
    const auto time = dos_time(14, 3, 22);
    sim.add_file("C:\\A\\README.TXT", "same", date, time);
    sim.add_file("C:\\B\\README.TXT", "same", date, time);
    sim.add_file("C:\\C\\README.TXT", "diff", date, time);
    sim.add_file("C:\\D\\OTHER.TXT", "same", date, time);
    // Packed seconds count in twos, so 22 and 24 are stored as 11 and 12, the smallest difference
    // a date match can see.
    sim.add_file("C:\\E\\README.TXT", "same", date, dos_time(14, 3, 24));
}

TEST(listing, group_header_and_member_lines_follow_the_criteria) {
    // With several criteria on, the header goes by the first of name, contents, size and date:
    // -mcd gets the contents header although the date had to match too. With no options C is
    // listed and E is not, since the date is compared and the contents are not.
    struct header_case {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"C:\\"},
         "file README.TXT found in directories:\n\tC:\\A\n\tC:\\B\n\tC:\\C\n\n"},
        {{"-mnc", "C:\\"},
         "file README.TXT found in directories:\n\tC:\\A\n\tC:\\B\n\tC:\\E\n\n"},
        {{"-mcd", "C:\\"},
         "files with matching contents (size = 4) found:\n"
         "\tC:\\D\\OTHER.TXT\n\tC:\\A\\README.TXT\n\tC:\\B\\README.TXT\n\n"},
        {{"-md", "-ss", "C:\\"},
         "files with timestamp 92/05/17 14:03:22 found:\n"
         "\tC:\\D\\OTHER.TXT\n\tC:\\A\\README.TXT\n\tC:\\B\\README.TXT\n\tC:\\C\\README.TXT\n\n"},
        {{"-ms", "-od", "C:\\"},
         "files of length 4 found:\n\tC:\\E\\README.TXT\n\tC:\\C\\README.TXT\n\tC:\\B\\README.TXT\n"
         "\tC:\\A\\README.TXT\n\tC:\\D\\OTHER.TXT\n\n"},
    };
    for (const auto& c : cases) {
        dos_sim sim;
        fill_tree(sim);
        ASSERT_EQ(run_on_sim(sim, c.args), 0);
        EXPECT_EQ(sim.out_text(), c.expected) << c.args[0];
    }
}

TEST(listing, long_lines_carry_date_time_size_and_path_without_header) {
    dos_sim sim;
    // An odd second is lost in packing: 5 is stored as 2 and printed as 04. The year 2000 is
    // packed as 20 and printed as 20 + 80 = 100, three digits wide.
    sim.add_file("C:\\OLD\\BIG.DAT", std::string(123456, 'x'), dos_date(2000, 1, 2), dos_time(3, 4, 5));
    sim.add_file("C:\\BIG.DAT", std::string(123456, 'x'), dos_date(2000, 1, 2), dos_time(3, 4, 5));
    sim.add_file("C:\\OLD\\T.TXT", "t", dos_date(1992, 5, 17), dos_time(14, 3, 22));
    sim.add_file("C:\\T.TXT", "t", dos_date(1992, 5, 17), dos_time(14, 3, 22));
    ASSERT_EQ(run_on_sim(sim, {"-l", "C:\\"}), 0);
    EXPECT_EQ(sim.out_text(),
              "- 100/01/02 03:04:04   123456 C:\\BIG.DAT\n"
              "- 100/01/02 03:04:04   123456 C:\\OLD\\BIG.DAT\n"
              "\n"
              "- 92/05/17 14:03:22        1 C:\\T.TXT\n"
              "- 92/05/17 14:03:22        1 C:\\OLD\\T.TXT\n"
              "\n");
}

TEST(listing, size_only_groups_join_names_across_the_whole_list) {
    dos_sim sim;
    // In name order the sizes run 2, 1, 1, 2, so A's group must reach past M and Y to find Z,
    // which is then marked printed and heads no group itself. Of the averages, 6 bytes over 4
    // files is cut to 1.
    sim.add_file("C:\\A.TXT", "12");
    sim.add_file("C:\\M.TXT", "1");
    sim.add_file("C:\\Z.TXT", "34");
    sim.add_file("C:\\Y.TXT", "5");
    ASSERT_EQ(run_on_sim(sim, {"-v", "-ms", "C:\\"}), 0);
    EXPECT_EQ(sim.out_text(),
              "files of length 2 found:\n\tC:\\A.TXT\n\tC:\\Z.TXT\n\n"
              "files of length 1 found:\n\tC:\\M.TXT\n\tC:\\Y.TXT\n\n"
              "Total # of files = 4\n"
              "Total bytes in files = 6\n\n"
              "Total # of duplicate file names = 2\n"
              "Total # of duplicate files = 4\n"
              "Total bytes in duplicate files = 6\n\n"
              "Average duplicate file size = 1\n"
              "Average # of duplicates per file = 1.000000\n"
              "Average # of duplicates per duplicate name = 2.000000\n");
}

// The date and time are written digit by digit; every packed date with a
// spread of times, and every time with a spread of dates, must read as the
// format the listing was defined by prints them.
TEST(listing, date_time_text_is_what_the_printf_format_prints) {
    const auto expected = [](unsigned date, unsigned time) {
        char text[32];
        std::snprintf(text, sizeof text, "%02u/%02u/%02u %02u:%02u:%02u", (date >> 9) + 80, (date >> 5) & 0x0F,
                      date & 0x1F, time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2);
        return std::string(text);
    };
    file_entry e{};
    // Four partners for each of 65,536 words, in both roles, make 524,288 pairs, impossible dates
    // such as month 15 included. The counter is wider than 16 bits so that it can pass 0xFFFF and
    // end the loop.
    for (unsigned word = 0; word <= 0xFFFF; ++word) {
        for (unsigned other : {0u, 0x1234u, 0xFFFFu, word ^ 0x5A5Au}) {
            for (const auto& [date, time] : {std::pair{word, other}, std::pair{other, word}}) {
                e.date = static_cast<std::uint16_t>(date);
                e.time = static_cast<std::uint16_t>(time);
                ASSERT_EQ(std::string(date_time_text(e).text()), expected(date, time)) << date << " " << time;
            }
        }
    }
}

}  // namespace
}  // namespace vemo
