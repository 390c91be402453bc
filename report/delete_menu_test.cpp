// The delete menus, run through the whole program on a simulated machine.
#include "report/delete_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

// The leading line feed leaves a blank line below the menu, whose entries each end in a line feed
// of their own. One test also searches for this text to cut off everything up to the first prompt.
const std::string PROMPT = "\nEnter list of files to delete (hit CR for none)\n";
// The numbers here are what the tests' answers refer to: 1 is DOCS, 2 is NEW and 3 is OLD.
const std::string README_MENU =
    "file README.TXT found in directories:\n"
    "1)\tC:\\DOCS\n"
    "2)\tC:\\NEW\n"
    "3)\tC:\\OLD\n" + PROMPT;
// NEW has no Z.C, so 2 stands for OLD here though it stands for NEW in the README.TXT menu.
const std::string Z_C_MENU =
    "file Z.C found in directories:\n"
    "1)\tC:\\DOCS\n"
    "2)\tC:\\OLD\n" + PROMPT;

// Two groups: README.TXT three times, Z.C twice.
void add_two_groups(dos_sim& sim) {
    // Three copies of 5 bytes and two Z.C of 1 byte make the 17 bytes in the expected statistics;
    // other contents here would need other totals there.
    for (const char* dir : {"DOCS", "NEW", "OLD"}) {
        sim.add_file(std::string("C:\\") + dir + "\\README.TXT", "hello");
    }
    sim.add_file("C:\\DOCS\\Z.C", "x");
    sim.add_file("C:\\OLD\\Z.C", "x");
}

// Runs vemo from fresh program-wide state on sim, with input as standard
// input; answers the exit status.
int run(dos_sim& sim, const std::vector<std::string>& args, const std::string& input) {
    // Given before the run starts, as the run reads it while it goes; an on_input hook may still
    // replace it midway.
    sim.set_input(input);
    return test::run_on_sim(sim, args);
}

// Which of the paths still exist, as a string of 0s and 1s.
std::string survivors(const dos_sim& sim, const std::vector<std::string>& paths) {
    std::string s;
    // One digit per path in the order given, so the caller's list decides what each position
    // means.
    for (const std::string& p : paths) s += sim.exists(p) ? '1' : '0';
    return s;
}

// The first three digits of a survivors string stand for README.TXT in menu order, the last two
// for Z.C. So 01010 says that only NEW's README.TXT and DOCS's Z.C are left.
const std::vector<std::string> TWO_GROUP_FILES = {
    "C:\\DOCS\\README.TXT", "C:\\NEW\\README.TXT", "C:\\OLD\\README.TXT",
    "C:\\DOCS\\Z.C", "C:\\OLD\\Z.C"};

// Kept apart from the averages because the line with the bytes deleted goes between the two and
// differs from test to test. The figures count files as listed, so deleting some of them leaves
// these lines the same.
const std::string TWO_GROUP_STATISTICS_HEAD =
    "Total # of files = 5\n"
    "Total bytes in files = 17\n"
    "\n"
    "Total # of duplicate file names = 2\n"
    "Total # of duplicate files = 5\n"
    "Total bytes in duplicate files = 17\n";
// The average size is a whole number, 17 / 5 cut to 3, while 5 files under 2 names give 2.5.
const std::string TWO_GROUP_AVERAGES =
    "\n"
    "Average duplicate file size = 3\n"
    "Average # of duplicates per file = 1.000000\n"
    "Average # of duplicates per duplicate name = 2.500000\n";

TEST(delete_menu, menu_formats) {
    struct menu_case {
        std::vector<std::string> args;
        std::string menu;
    };
    // The shape of an entry follows the options: where the header already names the file, the line
    // needs only its directory, and otherwise it shows the full path. With -l there is no header
    // and each line carries timestamp and size itself.
    const menu_case cases[] = {
        {{"-i", "C:\\"},
         "file README.TXT found in directories:\n"
         "1)\tC:\\DOCS\n"
         "2)\tC:\\OLD\n"},
        {{"-i", "-l", "C:\\"},
         "1) - 92/05/17 14:03:22        5 C:\\DOCS\\README.TXT\n"
         "2) - 92/05/17 14:03:22        5 C:\\OLD\\README.TXT\n"},
        {{"-i", "-msd", "C:\\"},
         "files of length 5 found:\n"
         "1)\tC:\\DOCS\\README.TXT\n"
         "2)\tC:\\OLD\\README.TXT\n"},
        {{"-i", "-md", "C:\\"},
         "files with timestamp 92/05/17 14:03:22 found:\n"
         "1)\tC:\\DOCS\\README.TXT\n"
         "2)\tC:\\OLD\\README.TXT\n"},
    };
    for (const menu_case& c : cases) {
        dos_sim sim;
        // The timestamp is spelled out because the -l and -md menus print it, and both files share
        // it so that the criteria with a date still gather them.
        sim.add_file("C:\\DOCS\\README.TXT", "hello", dos_date(1992, 5, 17), dos_time(14, 3, 22));
        sim.add_file("C:\\OLD\\README.TXT", "hello", dos_date(1992, 5, 17), dos_time(14, 3, 22));
        EXPECT_EQ(run(sim, c.args, "\n"), 0) << c.args[1];
        EXPECT_EQ(sim.out_text(), c.menu + PROMPT) << c.args[1];
        EXPECT_EQ(sim.err_text(), "");
        // Stronger than checking that the files survive: a delete that was tried and refused would
        // show up here too.
        EXPECT_TRUE(sim.deletes().empty());
    }
}

TEST(delete_menu, answers_delete_the_chosen_files_of_each_menu) {
    dos_sim sim;
    add_two_groups(sim);
    // The first line takes DOCS and OLD from the README.TXT menu, the second takes OLD from the
    // Z.C menu. Each menu with a successful delete is followed by one blank line.
    EXPECT_EQ(run(sim, {"-i", "C:\\"}, "1,3\n2\n"), 0);
    EXPECT_EQ(sim.out_text(), README_MENU + "\n" + Z_C_MENU + "\n");
    EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), "01010");
}

TEST(delete_menu, rejected_answers_show_the_menu_again_without_a_message) {
    // In turn: below the range, above its three entries, blank but not empty, an empty item, a
    // range running backwards, a space before a comma, and no number at all. Only a truly empty
    // line means no files.
    for (const char* rejected : {"0", "4", " ", "1,,2", "3-2", "1-3 ,2", "x"}) {
        dos_sim sim;
        add_two_groups(sim);
        // After the rejected line, 2 answers the repeated README.TXT menu and the empty line
        // answers Z.C. Had any part of the rejected answer been acted on, more than NEW's copy
        // would be gone.
        EXPECT_EQ(run(sim, {"-i", "C:\\"}, std::string(rejected) + "\n2\n\n"), 0) << rejected;
        EXPECT_EQ(sim.out_text(), README_MENU + README_MENU + "\n" + Z_C_MENU) << rejected;
        EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), "10111") << rejected;
    }
}

TEST(delete_menu, prompt_is_flushed_before_every_answer_is_read) {
    dos_sim sim;
    add_two_groups(sim);
    const std::string input = "x\n1\n\n";
    // At the first character of each answer: the output so far, and
    // whether standard output was flushed since the previous answer.
    std::vector<std::string> seen;
    std::vector<bool> flushed;
    std::size_t reads = 0;
    int flushes_before = 0;
    std::function<void()> watch = [&] {
        // Before each read, reads is the number of characters already taken, so input[reads - 1]
        // is the last one. With x, LF, 1, LF, LF the condition holds at 0, 2 and 4, the starts of
        // the three answers.
        if (reads == 0 || (reads <= input.size() && input[reads - 1] == '\n')) {
            seen.push_back(sim.out_text());
            // Measured against the count at the previous answer, so one early flush cannot pass
            // for all three prompts.
            flushed.push_back(sim.flushes() > flushes_before);
            flushes_before = sim.flushes();
        }
        ++reads;
        // The watch sets itself again for the next read, so that every character is seen and not
        // just the first.
        sim.on_input(watch);
    };
    sim.on_input(watch);
    EXPECT_EQ(run(sim, {"-i", "C:\\"}, input), 0);
    const std::vector<std::string> expected = {README_MENU, README_MENU + README_MENU,
                                               README_MENU + README_MENU + "\n" + Z_C_MENU};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(flushed, std::vector<bool>(3, true));
}

TEST(delete_menu, rest_of_an_over_long_line_is_not_the_next_answer) {
    // The first 78 characters answer "1"; anything past them would answer
    // "2" (or be rejected) if it reached the next menu.
    for (std::size_t length : {77u, 78u, 79u, 80u, 200u}) {
        std::string line = "1" + std::string(std::min<std::size_t>(length, 78) - 1, ' ');
        if (length > 78) line += std::string(length - 78, '2');
        dos_sim sim;
        add_two_groups(sim);
        EXPECT_EQ(run(sim, {"-i", "C:\\"}, line + "\n1\n"), 0) << length;
        EXPECT_EQ(sim.out_text(), README_MENU + "\n" + Z_C_MENU + "\n") << length;
        EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), "01101") << length;
    }
}

TEST(delete_menu, verbose_deletion_lines_and_bytes_deleted) {
    dos_sim sim;
    add_two_groups(sim);
    // The -vv option brings the search lines and the Deleted lines; the statistics appear with -v
    // already. Two README.TXT files of 5 bytes give the 10 bytes deleted.
    EXPECT_EQ(run(sim, {"-vv", "-i", "C:\\"}, "1,3\n\n"), 0);
    EXPECT_EQ(sim.out_text(),
              "finding duplicates under C:\\:\n\n"
              "Searching    C:\\DOCS\n"
              "Searching    C:\\NEW\n"
              "Searching    C:\\OLD\n"
              "\n" +
                  README_MENU +
                  "Deleted C:\\DOCS\\README.TXT\n"
                  "Deleted C:\\OLD\\README.TXT\n"
                  "\n" +
                  Z_C_MENU + TWO_GROUP_STATISTICS_HEAD + "Total bytes deleted = 10\n" +
                  TWO_GROUP_AVERAGES);
    EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), "01011");
}

TEST(delete_menu, files_no_longer_as_listed_are_passed_over_silently) {
    // The first entry of the README.TXT menu. The answer 1,2 chooses it together with NEW's copy,
    // which must still go, so a refused file may not stop the ones after it.
    const std::string victim = "C:\\DOCS\\README.TXT";
    struct sabotage_case {
        const char* what;
        std::function<void(dos_sim&)> before_run;
        std::function<void(dos_sim&)> before_answer;
        bool victim_remains;
    };
    // A change in before_run is there when the files are listed, one in before_answer comes after
    // the menu was shown and before its answer is read. Each case spoils one thing the delete
    // depends on: the attribute, the size, the timestamp, the identity, the system call or the
    // name itself.
    const sabotage_case cases[] = {
        {"read-only", [&](dos_sim& s) { s.set_attrib(victim, ATTR_READ_ONLY); }, nullptr, true},
        {"made read-only", nullptr, [&](dos_sim& s) { s.set_attrib(victim, ATTR_READ_ONLY); },
         true},
        {"grown", nullptr, [&](dos_sim& s) { s.set_contents(victim, "hello, world"); }, true},
        {"touched", nullptr,
         [&](dos_sim& s) { s.set_timestamp(victim, dos_sim::default_date, dos_time(12, 0, 2)); },
         true},
        {"replaced", nullptr,
         [&](dos_sim& s) {
             s.remove(victim);
             // Same name and same contents, yet another file: the name being there with the right
             // bytes is not enough for the delete.
             s.add_file(victim, "hello");
         },
         true},
        {"delete fails", [&](dos_sim& s) { s.fail_delete(victim); }, nullptr, true},
        {"vanished", nullptr, [&](dos_sim& s) { s.remove(victim); }, false},
    };
    for (const sabotage_case& c : cases) {
        dos_sim sim;
        add_two_groups(sim);
        if (c.before_run) c.before_run(sim);
        if (c.before_answer) sim.on_input([&] { c.before_answer(sim); });
        EXPECT_EQ(run(sim, {"-vv", "-i", "C:\\"}, "1,2\n\n"), 0) << c.what;
        const std::string out = sim.out_text();
        // Compared only from the first prompt on, as the search lines and the menu before it are
        // checked elsewhere. The victim gets no Deleted line, and only NEW's 5 bytes are counted.
        EXPECT_EQ(out.substr(out.find(PROMPT) + PROMPT.size()),
                  "Deleted C:\\NEW\\README.TXT\n"
                  "\n" +
                      Z_C_MENU + TWO_GROUP_STATISTICS_HEAD + "Total bytes deleted = 5\n" +
                      TWO_GROUP_AVERAGES)
            << c.what;
        // The vanished victim is absent because the hook removed it, not the run, and so it too is
        // missing from the bytes deleted.
        EXPECT_EQ(sim.exists(victim), c.victim_remains) << c.what;
        EXPECT_FALSE(sim.exists("C:\\NEW\\README.TXT")) << c.what;
    }
}

TEST(delete_menu, failed_deletions_alone_print_no_blank_line) {
    dos_sim sim;
    add_two_groups(sim);
    sim.set_attrib("C:\\DOCS\\README.TXT", ATTR_READ_ONLY);
    sim.fail_delete("C:\\NEW\\README.TXT");
    // Both chosen files fail, each for a reason of its own. The blank line depends on the number
    // of successful deletes, so the Z.C menu must follow the prompt directly, with 0 bytes
    // deleted.
    EXPECT_EQ(run(sim, {"-v", "-i", "C:\\"}, "1-2\n\n"), 0);
    EXPECT_EQ(sim.out_text(), README_MENU + Z_C_MENU + TWO_GROUP_STATISTICS_HEAD +
                                  "Total bytes deleted = 0\n" + TWO_GROUP_AVERAGES);
    EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), "11111");
}

TEST(delete_menu, end_of_input_answers_every_later_menu_with_an_empty_line) {
    struct eof_case {
        std::string input;
        std::string out;
        std::string survivors;
    };
    // The last line counts even without a line feed, as 1 alone deletes DOCS's copy. After the
    // rejected 9 the menu comes once more and the end of input settles it, so the loop cannot run
    // forever. In the last case 78 characters fill the buffer, and the 1,2 behind them is
    // discarded up to the end instead of answering Z.C.
    const eof_case cases[] = {
        {"", README_MENU + Z_C_MENU, "11111"},
        {"1\n", README_MENU + "\n" + Z_C_MENU, "01111"},
        {"1", README_MENU + "\n" + Z_C_MENU, "01111"},
        {"1\n2", README_MENU + "\n" + Z_C_MENU + "\n", "01110"},
        {"9\n", README_MENU + README_MENU + Z_C_MENU, "11111"},
        {"2" + std::string(77, ' ') + "1,2", README_MENU + "\n" + Z_C_MENU, "10111"},
    };
    for (const eof_case& c : cases) {
        dos_sim sim;
        add_two_groups(sim);
        // Text that a console might still deliver after its end; it must
        // never be taken as an answer.
        std::size_t reads = 0;
        std::function<void()> watch = [&] {
            // The input's characters take size() reads and the first end one more, so read size()
            // + 2 would be the first one past the end. Only then is new text supplied; a run that
            // kept reading would act on it and change the survivors.
            if (++reads == c.input.size() + 2) {
                sim.set_input("1,2\n");
            } else {
                sim.on_input(watch);
            }
        };
        sim.on_input(watch);
        EXPECT_EQ(run(sim, {"-i", "C:\\"}, c.input), 0) << c.input;
        EXPECT_EQ(sim.out_text(), c.out) << c.input;
        EXPECT_EQ(survivors(sim, TWO_GROUP_FILES), c.survivors) << c.input;
    }
}

TEST(delete_menu, group_of_25_gives_menus_of_20_and_5) {
    dos_sim sim;
    std::string first_menu = "file A.TXT found in directories:\n";
    std::string second_menu = first_menu;
    for (int k = 1; k <= 25; ++k) {
        // Padded to two digits, so the directories sort by name in the same order as by number and
        // the expected menus can be built in this loop.
        const std::string dir = "C:\\D" + std::string(k < 10 ? "0" : "") + std::to_string(k);
        sim.add_file(dir + "\\A.TXT", "abc");
        std::string& menu = k <= 20 ? first_menu : second_menu;
        // Numbering starts again at 1 in the second menu, so its answer 1-5 means D21 to D25.
        menu += std::to_string(k <= 20 ? k : k - 20) + ")\t" + dir + "\n";
    }
    // One file from the first menu and five from the second, 3 bytes each, make 18 bytes deleted.
    // Each menu counts as a duplicate name of its own, hence 2 names and 25 / 2 = 12.5 files per
    // name.
    EXPECT_EQ(run(sim, {"-v", "-i", "C:\\"}, "20\n1-5\n"), 0);
    EXPECT_EQ(sim.out_text(), first_menu + PROMPT + "\n" + second_menu + PROMPT + "\n" +
                                  "Total # of files = 25\n"
                                  "Total bytes in files = 75\n"
                                  "\n"
                                  "Total # of duplicate file names = 2\n"
                                  "Total # of duplicate files = 25\n"
                                  "Total bytes in duplicate files = 75\n"
                                  "Total bytes deleted = 18\n"
                                  "\n"
                                  "Average duplicate file size = 3\n"
                                  "Average # of duplicates per file = 1.000000\n"
                                  "Average # of duplicates per duplicate name = 12.500000\n");
    EXPECT_FALSE(sim.exists("C:\\D20\\A.TXT"));
    EXPECT_TRUE(sim.exists("C:\\D19\\A.TXT"));
    for (int k = 21; k <= 25; ++k) EXPECT_FALSE(sim.exists("C:\\D" + std::to_string(k) + "\\A.TXT"));
}

TEST(delete_menu, size_criterion_gathers_equal_sizes_of_any_name_from_the_whole_list) {
    dos_sim sim;
    // Sizes 5, 3, 5, 3 and 1, added so that equal ones are not neighbours. E.TXT is alone in its
    // size and is never offered.
    sim.add_file("C:\\A.TXT", "12345");
    sim.add_file("C:\\B.TXT", "123");
    sim.add_file("C:\\SUB\\C.DOC", "abcde");
    sim.add_file("C:\\D.TXT", "abc");
    sim.add_file("C:\\E.TXT", "1");
    // The 2 deletes SUB\C.DOC from the menu of length 5 and the 1 deletes B.TXT from that of
    // length 3.
    EXPECT_EQ(run(sim, {"-ms", "-i", "C:\\"}, "2\n1\n"), 0);
    EXPECT_EQ(sim.out_text(),
              "files of length 5 found:\n"
              "1)\tC:\\A.TXT\n"
              "2)\tC:\\SUB\\C.DOC\n" +
                  PROMPT + "\n" +
                  "files of length 3 found:\n"
                  "1)\tC:\\B.TXT\n"
                  "2)\tC:\\D.TXT\n" +
                  PROMPT + "\n");
    EXPECT_EQ(survivors(sim, {"C:\\A.TXT", "C:\\B.TXT", "C:\\SUB\\C.DOC", "C:\\D.TXT", "C:\\E.TXT"}),
              "10011");
}

// A file moved from a directory already listed into one not yet listed is
// listed under both names; it is one file, never its own duplicate, and
// choosing the name where it now is must not delete the only copy.
TEST(delete_menu, a_file_moved_between_two_listings_is_not_its_own_duplicate) {
    for (const char* criteria : {"-mnsd", "-mn", "-ms", "-mc", "-ma"}) {
        SCOPED_TRACE(criteria);
        dos_sim sim;
        sim.add_file("C:\\A\\X.TXT", "only copy");
        sim.add_dir("C:\\B");
        // The move happens around the listing of A, while B is still to be listed, which is how
        // one file comes to be found twice.
        sim.on_list("C:\\A", [&] { sim.move("C:\\A\\X.TXT", "C:\\B\\X.TXT"); });
        // The answer is there to do harm: if a menu appeared after all, 2 would choose the name
        // the file now has. Empty output shows that none did.
        EXPECT_EQ(run(sim, {"-i", criteria, "C:\\"}, "2\n"), 0);
        EXPECT_EQ(sim.out_text(), "");
        EXPECT_TRUE(sim.exists("C:\\B\\X.TXT"));
    }
}

// Removing one name of a file moves its change time on; only a change by
// someone else may keep its other chosen names.
TEST(delete_menu, every_chosen_name_of_one_file_is_deleted_unless_another_changed_it) {
    const std::vector<std::string> names = {"C:\\A\\X.TXT", "C:\\B\\X.TXT", "C:\\C\\X.TXT"};
    // The survivors string has one digit per name in the order A, B, C. With 1-3 the first two
    // names are deleted with keep_last set, because another name in the menu is still there; by
    // the third both others are gone, so it may be the last.
    struct link_case {
        const char* what;
        std::vector<std::string> args;
        std::string answer;
        std::function<void(dos_sim&)> before_answer;
        std::function<void(dos_sim&)> after_first_delete;
        std::string survivors;
    } cases[] = {
        {"all chosen", {"-i", "C:\\"}, "1-3\n", nullptr, nullptr, "000"},
        {"contents, two of three chosen", {"-i", "-mc", "C:\\"}, "1,2\n", nullptr, nullptr, "001"},
        {"another link made after the first delete", {"-i", "C:\\"}, "1-3\n", nullptr,
         [](dos_sim& s) { s.add_link("C:\\D\\X.TXT", "C:\\C\\X.TXT"); }, "011"},
        {"rewritten after the first delete", {"-i", "C:\\"}, "1-3\n", nullptr,
         [](dos_sim& s) { s.set_contents("C:\\C\\X.TXT", "other"); }, "011"},
        {"rewritten to its own size after the first delete", {"-i", "C:\\"}, "1-3\n", nullptr,
         [](dos_sim& s) { s.set_contents("C:\\C\\X.TXT", "LINKED"); }, "011"},
        {"one name removed by someone else first", {"-i", "C:\\"}, "2,3\n",
         [](dos_sim& s) { s.remove("C:\\A\\X.TXT"); }, nullptr, "011"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        // Six bytes, like the LINKED of one case, where the size therefore gives nothing away and
        // only the stamps can tell that the file was rewritten.
        sim.add_file(names[0], "linked");
        sim.add_link(names[1], names[0]);
        sim.add_link(names[2], names[0]);
        if (c.before_answer) sim.on_input([&] { c.before_answer(sim); });
        if (c.after_first_delete) sim.on_delete([&] { c.after_first_delete(sim); });
        EXPECT_EQ(run(sim, c.args, c.answer), 0);
        // The names after the first are compared in every case; the first one is checked
        // separately below.
        EXPECT_EQ(survivors(sim, {names[1], names[2]}), c.survivors.substr(1));
        // Where before_answer is set, the hook itself removed the first name, so its absence would
        // say nothing about the deletes.
        if (!c.before_answer) {
            EXPECT_EQ(sim.exists(names[0]), c.survivors[0] == '1');
        }
    }
}

// A chosen file the file system numbered anew after the walk is deleted
// where its device renumbers files; anywhere else it is another file, and
// is kept.
TEST(delete_menu, a_chosen_file_numbered_anew_is_deleted_only_where_the_device_renumbers) {
    constexpr std::uint64_t device = 7;
    const std::vector<std::string> names = {"C:\\A\\X.TXT", "C:\\B\\X.TXT"};
    for (bool renumbering : {true, false}) {
        SCOPED_TRACE(renumbering ? "renumbering device" : "ordinary device");
        dos_sim sim;
        for (const std::string& name : names) {
            sim.add_file(name, "copy");
            sim.set_device(name, device);
        }
        if (renumbering) sim.set_untrusted_device(device);
        // The new number comes after the listing, so the menu entry still carries the old one when
        // the delete is checked.
        sim.on_input([&] { sim.renumber(names[0]); });
        EXPECT_EQ(run(sim, {"-i", "C:\\"}, "1\n"), 0);
        EXPECT_EQ(survivors(sim, names), renumbering ? "01" : "11");
        // One attempt in both cases: on the ordinary device the file was kept by the check inside
        // the system's delete, not passed over before it.
        EXPECT_EQ(sim.deletes().size(), 1u);
    }
}

// On a share whose cache still lists a name the server moved the file
// away from, the old name and the new one are one file under two inode
// numbers: never offered as duplicates, and the only copy never deleted.
TEST(delete_menu, a_file_moved_behind_a_share_cache_is_not_its_own_duplicate) {
    constexpr std::uint64_t device = 7;
    for (const char* criteria : {"-mnsd", "-mn", "-ms", "-mc"}) {
        // Both one worker and several, because the result may not depend on how the work is
        // divided among threads.
        for (unsigned workers : {1u, 4u}) {
            SCOPED_TRACE(std::string(criteria) + " on " + std::to_string(workers) + " worker(s)");
            dos_sim sim;
            sim.set_worker_threads(workers);
            sim.add_file("C:\\A\\X.TXT", "only copy");
            sim.set_device("C:\\A\\X.TXT", device);
            sim.add_dir("C:\\B");
            sim.set_untrusted_device(device);
            // Done before the run rather than from a hook, so the stale name and the new one are
            // both there from the start of the walk.
            sim.move_behind_cache("C:\\A\\X.TXT", "C:\\B\\X.TXT");
            EXPECT_EQ(run(sim, {"-i", criteria, "C:\\"}, "2\n"), 0);
            EXPECT_EQ(sim.out_text(), "");
            EXPECT_TRUE(sim.exists("C:\\B\\X.TXT"));
        }
    }
}

// A name on a share that cannot be opened for another reason than being
// gone (no permission) stays as listed: offered, but the check before the
// delete, which cannot open it either, keeps the chosen file.
TEST(delete_menu, a_name_on_a_share_that_cannot_be_opened_is_offered_but_guards_the_delete) {
    constexpr std::uint64_t device = 7;
    const std::vector<std::string> names = {"C:\\A\\X.TXT", "C:\\B\\X.TXT"};
    dos_sim sim;
    for (const std::string& name : names) {
        sim.add_file(name, "copy");
        sim.set_device(name, device);
    }
    sim.set_untrusted_device(device);
    // Choosing 2 leaves this name as the only file that stays. It cannot be confirmed, so
    // copy_kept_for finds no kept file that passes and B's file is skipped without a delete.
    sim.fail_open(names[0]);
    EXPECT_EQ(run(sim, {"-i", "C:\\"}, "2\n"), 0);
    EXPECT_EQ(sim.out_text(),
              "file X.TXT found in directories:\n"
              "1)\tC:\\A\n"
              "2)\tC:\\B\n" + PROMPT);
    EXPECT_EQ(survivors(sim, names), "11");
}

// On a share, a kept copy the server rewrote while the menu waited may
// still look as listed to a status query; the chosen file, the only copy
// left of those bytes, stays.
TEST(delete_menu, a_kept_copy_rewritten_behind_a_share_cache_keeps_the_chosen_file) {
    constexpr std::uint64_t device = 7;
    using times = dos_sim::times_after;
    struct rewrite_case {
        const char* what;
        const char* criteria;
        std::string contents;
        times after;
    } cases[] = {
        {"other size", "-mnsd", "other size", times::moved},
        {"same size, time set back", "-mnsd", "OTHER", times::modified_restored},
        {"other size, contents", "-mc", "other size", times::moved},
        {"same size, time set back, contents", "-mc", "OTHER", times::modified_restored},
        {"same size, every stamp set back, contents", "-mc", "OTHER", times::all_restored},
    };
    const std::vector<std::string> names = {"C:\\A\\X.TXT", "C:\\B\\X.TXT"};
    for (const rewrite_case& c : cases) {
        SCOPED_TRACE(c.what);
        dos_sim sim;
        for (const std::string& name : names) {
            sim.add_file(name, "copy!");
            sim.set_device(name, device);
        }
        sim.set_untrusted_device(device);
        // The second file, the one that stays, is changed after the menu is shown, and the answer
        // 1 then asks for the first. Both must survive, the first because nothing else holds its
        // bytes.
        sim.on_input([&] { sim.rewrite_behind_cache(names[1], c.contents, c.after); });
        EXPECT_EQ(run(sim, {"-i", c.criteria, "C:\\"}, "1\n"), 0);
        EXPECT_EQ(survivors(sim, names), "11");
    }
}

// On a share, each chosen file needs a kept copy of its own that passes;
// one kept copy that still does lets the delete go on, as on a local disk,
// and a menu whose every file was chosen deletes them all.
TEST(delete_menu, on_a_share_one_kept_copy_that_passes_suffices) {
    constexpr std::uint64_t device = 7;
    const std::vector<std::string> names = {"C:\\A\\X.TXT", "C:\\B\\X.TXT", "C:\\C\\X.TXT"};
    struct share_case {
        const char* criteria;
        std::string answer;
        std::string survivors;
    } cases[] = {
        {"-mnsd", "1\n", "011"},
        {"-mc", "1\n", "011"},
        {"-mc", "1-3\n", "000"},
    };
    for (const share_case& c : cases) {
        SCOPED_TRACE(std::string(c.criteria) + " answering " + c.answer);
        dos_sim sim;
        for (const std::string& name : names) {
            sim.add_file(name, "copy!");
            sim.set_device(name, device);
        }
        sim.set_untrusted_device(device);
        // The first kept copy fails the check; the second still passes.
        sim.on_input([&] { sim.rewrite_behind_cache(names[1], "OTHER", dos_sim::times_after::all_restored); });
        EXPECT_EQ(run(sim, {"-i", c.criteria, "C:\\"}, c.answer), 0);
        EXPECT_EQ(survivors(sim, names), c.survivors);
    }
}

}  // namespace
}  // namespace vemo
