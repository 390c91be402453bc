/*
 * Checks the byte-for-byte comparison of two listed files against a simulated platform, by the
 * answer (1 equal, 0 not) and by what the platform recorded of opens, reads, allocations and
 * output. The fixture clears the process-wide state and installs its own platform before a test;
 * its helpers turn a full path into a listed entry and pass two of them to the comparison. An
 * entry is a snapshot, so a file is added before it is listed, and a change meant to be noticed
 * comes after. Tests with a table of cases install a new platform for a case and put the fixture's
 * back at the end.
 */
#include "detect/compare.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "platform/dos_sim.h"
#include "report/run_totals.h"

namespace vemo {
namespace {

// Expected even when just one of the two files will not open. Which one it was goes to standard
// error.
const std::string OPEN_FAILED = "file compare failed to open both files\n";

class compare_test : public ::testing::Test {
protected:
    // This state outlives a test. A file still marked changed from an earlier one would compare as
    // equal to nothing here.
    void SetUp() override {
        options = {};
        totals = {};
        clear_file_list();
        forget_changed_files();
        set_platform(sim);
    }

    // Adds both files and compares them by directory and name.
    int compare_pair(const std::string& one, const std::string& two) {
        sim.add_file("C:\\D\\ONE.BIN", one);
        sim.add_file("C:\\E\\TWO.BIN", two);
        // Drops what adding the files recorded, so that later checks on reads and allocations
        // count from the comparison on.
        sim.clear_records();
        return compare_files("C:\\D\\ONE.BIN", "C:\\E\\TWO.BIN");
    }

    // The directory as the walk would have listed it.
    const listed_dir& dir(const std::string& path) {
        // A new listing is made at every call, even for a directory asked for before. Entries keep
        // a pointer to it, so it must stay where it is.
        return dirs_.emplace_back(listed_dir{path, *sys().open_root(path)});
    }

    // Compares two files given by full path, as the walk listed them.
    int compare_files(const std::string& path1, const std::string& path2) {
        return compare_path_name_files(entry_of(path1), entry_of(path2));
    }
    // The entry the walk would have made for path: a file that is not
    // there is listed by its name alone.
    const file_entry& entry_of(const std::string& path) {
        // Lists the directory as it is now and copies the matching record into an entry. Changes
        // made to the file afterwards do not reach the entry, which is how tests make a file
        // differ from its listing.
        const listed_dir& d = dir_of(path);
        std::vector<find_record> listing;
        sys().list_dir(d.handle, ATTR_HIDDEN | ATTR_SYSTEM, listing);
        // With no match in the listing, this record goes on with its name set and its other fields
        // at their defaults.
        find_record rec;
        rec.name = name_of(path);
        for (const find_record& r : listing) {
            if (r.name == rec.name) rec = r;
        }
        file_entry& e = entries_.emplace_back(writer_.make_entry(rec));
        e.dir = &d;
        return e;
    }
    const listed_dir& dir_of(const std::string& path) {
        const std::size_t cut = path.rfind('\\');
        // A root keeps its backslash, since a bare drive letter and colon would mean the current
        // directory of that drive. For C:\ONE.BIN cut is 2 and the directory is C:\, while for
        // C:\D\ONE.BIN cut is 4 and it is C:\D.
        return dir(cut == 2 ? path.substr(0, 3) : path.substr(0, cut));
    }
    static std::string name_of(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

    // Deques, because growing one at its end leaves its elements in place: entries point at
    // directories, and tests hold references to several entries at once.
    std::deque<listed_dir> dirs_;
    std::deque<file_entry> entries_;
    entry_writer writer_;

    // The sizes asked for, in order, with refused requests among them; the halving tests rely on
    // seeing those.
    std::vector<std::size_t> allocation_sizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& a : sim.allocations()) sizes.push_back(a.size);
        return sizes;
    }

    dos_sim sim;
};

// The pattern drifts, so that a block compared with the wrong part of a file shows up. Multiplying
// by 7 alone would repeat every 256 bytes, but i / 251 shifts it: byte 0 is 0 and byte 256 is 1792
// + 1, which is 1 in a char.
std::string filled(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// Keeps the length, so that the sizes cannot give the difference away and the last block has to be
// read. The string must not be empty.
std::string with_last_byte_changed(std::string s) {
    s.back() = static_cast<char>(s.back() ^ 0x01);
    return s;
}

TEST_F(compare_test, buffer_size_halves_until_both_buffers_fit) {
    struct case_t {
        std::size_t fail_from;  // 0: no allocation fails
        std::int64_t length;
        std::size_t expected;
        std::vector<std::size_t> tried;
    };
    // The first request is the length, capped at 65534, and a refusal halves it, rounding down.
    // With requests of 6 bytes or more refused and a length of 10, 10 fails and 5 is granted
    // twice. When 1 is refused too, its half is 0, which is the answer for no buffers.
    const std::vector<case_t> cases = {
        {0, 100000, 65534, {65534, 65534}},
        {65534, 100000, 32767, {65534, 32767, 32767}},
        {32767, 100000, 16383, {65534, 32767, 16383, 16383}},
        {16383, 100000, 8191, {65534, 32767, 16383, 8191, 8191}},
        {0, 10, 10, {10, 10}},
        {6, 10, 5, {10, 5, 5}},
        {2, 10, 1, {10, 5, 2, 1, 1}},
        {1, 10, 0, {10, 5, 2, 1}},
        {1, 1, 0, {1}},
    };
    for (const case_t& c : cases) {
        dos_sim fresh;
        set_platform(fresh);
        if (c.fail_from != 0) fresh.fail_allocations_from(c.fail_from);
        std::unique_ptr<std::byte[]> first;
        std::unique_ptr<std::byte[]> second;
        std::size_t size = alloc_compare_buffers(first, second, c.length);
        std::vector<std::size_t> tried;
        for (const auto& a : fresh.allocations()) tried.push_back(a.size);
        EXPECT_EQ(size, c.expected) << "fail from " << c.fail_from << ", length " << c.length;
        EXPECT_EQ(tried, c.tried) << "fail from " << c.fail_from << ", length " << c.length;
        // The caller gets both buffers or neither, and a size of 0 goes with neither.
        EXPECT_EQ(first != nullptr, size != 0);
        EXPECT_EQ(second != nullptr, size != 0);
    }
    // The last case's platform ended with its pass of the loop, so the fixture's is installed
    // again.
    set_platform(sim);
}

// Here the first buffer is granted at 65534 and the second refused. The first is not kept at its
// size: both are asked for again at 32767, so the two stay equally long.
TEST_F(compare_test, second_buffer_refused_halves_and_retries_both) {
    sim.fail_allocation_number(2);
    std::unique_ptr<std::byte[]> first;
    std::unique_ptr<std::byte[]> second;
    EXPECT_EQ(alloc_compare_buffers(first, second, 100000), 32767u);
    EXPECT_EQ(allocation_sizes(), (std::vector<std::size_t>{65534, 65534, 32767, 32767}));
}

TEST_F(compare_test, answer_is_the_same_at_every_buffer_size) {
    const std::string base = filled(100000);
    std::string middle = base;
    // The pattern holds 95 at this place and x is 120, so the byte does change. It lies in the
    // first block with 65534-byte buffers and in the second with 32767.
    middle[40000] = 'x';
    struct case_t {
        std::string two;
        int expected;
    };
    // All four have the same length, so the bytes must decide. The last is the base shifted by
    // one, which differs from the first byte on.
    const std::vector<case_t> cases = {
        {base, 1}, {with_last_byte_changed(base), 0}, {middle, 0}, {base.substr(1) + 'x', 0}};
    // These limits lead to buffers of 65534, 32767, 16383, 8191, 511 and 63 bytes. For the last,
    // halving goes on from 511 through 255 and 127, as 127 is still refused at a limit of 100.
    for (std::size_t fail_from : {0u, 65534u, 32767u, 16383u, 1000u, 100u}) {
        for (const case_t& c : cases) {
            dos_sim fresh;
            set_platform(fresh);
            if (fail_from != 0) fresh.fail_allocations_from(fail_from);
            fresh.add_file("C:\\ONE.BIN", base);
            fresh.add_file("C:\\TWO.BIN", c.two);
            EXPECT_EQ(compare_files("C:\\ONE.BIN", "C:\\TWO.BIN"), c.expected)
                << "allocations fail from " << fail_from;
            EXPECT_EQ(fresh.out_text(), "");
            EXPECT_EQ(fresh.files_open(), 0);
        }
    }
    set_platform(sim);
}

TEST_F(compare_test, no_buffer_at_all_ends_the_run_with_the_size) {
    // The size does not fit in 32 bits. Cut to them it would be printed as 1073741825, so the
    // message also checks that the length stays 64 bits wide.
    sim.add_sized_file("C:\\ONE.BIN", 5368709121);
    sim.add_sized_file("C:\\TWO.BIN", 5368709121);
    // Refuses every request of a byte or more, so that halving runs down to 0.
    sim.fail_allocations_from(1);
    try {
        compare_files("C:\\ONE.BIN", "C:\\TWO.BIN");
        FAIL() << "the run went on";
    } catch (const simulated_exit& e) {
        EXPECT_EQ(e.status, -1);
    }
    EXPECT_EQ(sim.out_text(),
              "could not allocate compare file buffers - file length = 5368709121\n");
}

TEST_F(compare_test, empty_files_are_equal_without_a_buffer) {
    EXPECT_EQ(compare_pair("", ""), 1);
    EXPECT_TRUE(sim.allocations().empty());
    EXPECT_TRUE(sim.reads().empty());
}

TEST_F(compare_test, last_block_is_read_short_and_reveals_the_difference) {
    const std::string base = filled(100000);
    EXPECT_EQ(compare_pair(base, with_last_byte_changed(base)), 0);
    // Stops the test here on a wrong count, since the loop below indexes four reads.
    ASSERT_EQ(sim.reads().size(), 4u);
    // The files are read in turn, a block of each. The first pass takes 65534 bytes and leaves
    // 100000 - 65534 = 34466 for the second, though the full buffer size is still requested.
    const std::int64_t delivered[] = {65534, 65534, 34466, 34466};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sim.reads()[i].requested, 65534u) << "read " << i;
        EXPECT_EQ(sim.reads()[i].result, delivered[i]) << "read " << i;
        EXPECT_EQ(sim.reads()[i].path, i % 2 == 0 ? "C:\\D\\ONE.BIN" : "C:\\E\\TWO.BIN");
    }
    EXPECT_EQ(sim.files_open(), 0);
}

TEST_F(compare_test, bytes_are_compared_raw) {
    struct case_t {
        std::string one;
        std::string two;
        int expected;
    };
    // Byte 1A ends a file in DOS text mode, and line ends would be translated there, so these
    // pairs tell raw reading from text reading. The literals are split after \x1A because C and D
    // are hex digits and would join the escape. Strings with zero bytes need their length given,
    // or they would end at the first zero.
    const std::vector<case_t> cases = {
        {"AB\x1A" "CD", "AB\x1A" "XY", 0},
        {"AB\x1A" "CD", "AB\x1A" "CD", 1},
        {"A\r\nB\r\n", "A\n\rB\r\n", 0},
        {"A\r\nB", "A\rB\n", 0},
        {std::string("\0\0\xFF", 3), std::string("\0\0\xFF", 3), 1},
        {std::string("\0\0\xFF", 3), std::string("\0\0\xFE", 3), 0},
        {"ABC", "ABCD", 0},
    };
    for (const case_t& c : cases) {
        dos_sim fresh;
        set_platform(fresh);
        fresh.add_file("C:\\ONE.BIN", c.one);
        fresh.add_file("C:\\TWO.BIN", c.two);
        EXPECT_EQ(compare_files("C:\\ONE.BIN", "C:\\TWO.BIN"), c.expected)
            << testing::PrintToString(c.one) << " vs " << testing::PrintToString(c.two);
    }
    set_platform(sim);
}

// A root already ends in a backslash and another directory does not, so joining must add one only
// for the latter.
TEST_F(compare_test, paths_are_joined_once_after_a_root) {
    sim.add_file("C:\\ONE.BIN", "same");
    sim.add_file("C:\\D\\TWO.BIN", "same");
    EXPECT_EQ(compare_files("C:\\ONE.BIN", "C:\\D\\TWO.BIN"), 1);
    ASSERT_EQ(sim.opens().size(), 2u);
    EXPECT_EQ(sim.opens()[0].path, "C:\\ONE.BIN");
    EXPECT_EQ(sim.opens()[1].path, "C:\\D\\TWO.BIN");
}

TEST_F(compare_test, unopenable_file_is_reported_and_the_caller_goes_on) {
    struct case_t {
        const char* failing;
        std::vector<std::string> attempts;
    };
    // When the first file will not open, the second is not tried.
    const std::vector<case_t> cases = {
        {"C:\\ONE.BIN", {"C:\\ONE.BIN"}},
        {"C:\\TWO.BIN", {"C:\\ONE.BIN", "C:\\TWO.BIN"}},
    };
    for (const case_t& c : cases) {
        dos_sim fresh;
        set_platform(fresh);
        fresh.add_file("C:\\ONE.BIN", "same");
        fresh.add_file("C:\\TWO.BIN", "same");
        fresh.add_file("C:\\THREE.BIN", "same");
        fresh.fail_open(c.failing);
        // The same two entries are compared again further down, to show that a repeated failure is
        // not named twice.
        const file_entry& one = entry_of("C:\\ONE.BIN");
        const file_entry& two = entry_of("C:\\TWO.BIN");
        EXPECT_EQ(compare_path_name_files(one, two), 0) << c.failing;
        std::vector<std::string> attempts;
        for (const auto& o : fresh.opens()) attempts.push_back(o.path);
        EXPECT_EQ(attempts, c.attempts) << c.failing;
        EXPECT_EQ(fresh.out_text(), OPEN_FAILED);
        EXPECT_EQ(fresh.files_open(), 0);
        // A failed open does not spoil later comparisons, and the output still holds the one
        // message.
        EXPECT_EQ(compare_files("C:\\THREE.BIN", "C:\\THREE.BIN"), 1);
        EXPECT_EQ(fresh.out_text(), OPEN_FAILED);
        // Named on standard error once, however many pairs it is in.
        EXPECT_EQ(compare_path_name_files(one, two), 0) << c.failing;
        EXPECT_EQ(fresh.err_text(), std::string("vemo: cannot open ") + c.failing + ": Access denied\n") << c.failing;
        // The next case uses the same names on a new platform, so nothing remembered of these
        // files may carry over.
        forget_changed_files();
    }
    set_platform(sim);
    sim.add_file("C:\\ONE.BIN", "same");
    // A file that is gone gets the same answer and message as one that refuses to open.
    EXPECT_EQ(compare_files("C:\\ONE.BIN", "C:\\MISSING.BIN"), 0);
    EXPECT_EQ(sim.out_text(), OPEN_FAILED);
}

TEST_F(compare_test, a_file_changed_while_read_equals_no_file_for_the_rest_of_the_run) {
    // Before the change its last byte differs from the partner's, after it
    // its first: the bytes read across the change are the partner's.
    const std::string partner = filled(100000);
    // The change comes after the first byte was read and before the last. The first byte read is
    // then from before and the last from after, both the partner's, so only checking the file
    // again after the reads can tell that it changed.
    std::string before = partner, after = partner;
    before.back() = static_cast<char>(before.back() ^ 0x01);
    after.front() = static_cast<char>(after.front() ^ 0x01);
    sim.add_file("C:\\D\\ONE.BIN", partner);
    sim.add_file("C:\\E\\TWO.BIN", before);
    sim.add_file("C:\\E\\NEW.BIN", after);
    // Listed before the change, so the entries describe the files as they were.
    const file_entry& one = entry_of("C:\\D\\ONE.BIN");
    const file_entry& two = entry_of("C:\\E\\TWO.BIN");
    const file_entry& fresh = entry_of("C:\\E\\NEW.BIN");
    sim.change_during_read("C:\\E\\TWO.BIN", 1000, after);
    EXPECT_EQ(compare_path_name_files(one, two), 0);
    EXPECT_TRUE(known_changed(two));
    EXPECT_FALSE(known_changed(one));
    // Confirms that the change took place during the comparison; without it the answer 0 would
    // prove nothing.
    EXPECT_EQ(sim.contents("C:\\E\\TWO.BIN"), after);
    // It now holds exactly the new file's bytes, but is not read again.
    sim.clear_records();
    // Tried in both orders, as the mark must count on either side, and it is looked at before any
    // file is opened.
    EXPECT_EQ(compare_path_name_files(two, fresh), 0);
    EXPECT_EQ(compare_path_name_files(fresh, two), 0);
    EXPECT_TRUE(sim.opens().empty());
    EXPECT_EQ(sim.out_text(), "");
    forget_changed_files();
    EXPECT_FALSE(known_changed(two));
}

TEST_F(compare_test, files_numbered_anew_after_listing_are_still_theirs_only_where_the_device_renumbers) {
    constexpr std::uint64_t device = 7;
    for (bool renumbering : {true, false}) {
        dos_sim fresh;
        set_platform(fresh);
        forget_changed_files();
        for (const char* path : {"C:\\D\\ONE.BIN", "C:\\E\\TWO.BIN"}) {
            fresh.add_file(path, filled(100000));
            fresh.set_device(path, device);
        }
        // Both passes renumber the files after listing; only this setting differs. Where file
        // numbers are not trusted, a new one is ignored and the equal bytes give 1. Elsewhere it
        // means another file, so the answer is 0.
        if (renumbering) fresh.set_untrusted_device(device);
        const file_entry& one = entry_of("C:\\D\\ONE.BIN");
        const file_entry& two = entry_of("C:\\E\\TWO.BIN");
        fresh.renumber("C:\\D\\ONE.BIN");
        fresh.renumber("C:\\E\\TWO.BIN");
        EXPECT_EQ(compare_path_name_files(one, two), renumbering ? 1 : 0) << renumbering;
        EXPECT_EQ(known_changed(one), !renumbering) << renumbering;
        // The second file is marked as well, so finding the first one changed does not end the
        // checks.
        EXPECT_EQ(known_changed(two), !renumbering) << renumbering;
        EXPECT_EQ(fresh.out_text(), "") << renumbering;
    }
    forget_changed_files();
    set_platform(sim);
}

TEST_F(compare_test, two_names_of_one_file_are_opened_but_not_read) {
    struct case_t {
        const char* name;
        void (*arm)(dos_sim&);
        int expected;
        std::string out;
    };
    const std::vector<case_t> cases = {
        {"plain", [](dos_sim&) {}, 1, ""},
        // Reads of one name would fail: it is not read at all.
        {"unreadable name", [](dos_sim& s) { s.fail_reads("C:\\E\\TWO.BIN"); }, 1, ""},
        {"second name will not open", [](dos_sim& s) { s.fail_open("C:\\E\\TWO.BIN"); }, 0, OPEN_FAILED},
        {"changed since listed", [](dos_sim& s) { s.touch("C:\\D\\ONE.BIN"); }, 0, ""},
    };
    for (const case_t& c : cases) {
        dos_sim fresh;
        set_platform(fresh);
        forget_changed_files();
        fresh.add_file("C:\\D\\ONE.BIN", filled(100000));
        // A second name for the same file, so equality follows without reading. Both names must
        // still open and still be as listed.
        fresh.add_link("C:\\E\\TWO.BIN", "C:\\D\\ONE.BIN");
        const file_entry& one = entry_of("C:\\D\\ONE.BIN");
        const file_entry& two = entry_of("C:\\E\\TWO.BIN");
        // Applied after listing, so that the touched file no longer matches its entry.
        c.arm(fresh);
        EXPECT_EQ(compare_path_name_files(one, two), c.expected) << c.name;
        EXPECT_EQ(fresh.out_text(), c.out) << c.name;
        EXPECT_TRUE(fresh.reads().empty()) << c.name;
        // Counts attempts, so the refused open of the second name is among them.
        EXPECT_EQ(fresh.opens().size(), 2u) << c.name;
        EXPECT_EQ(fresh.files_open(), 0) << c.name;
    }
    set_platform(sim);
}

TEST_F(compare_test, short_reads_are_gathered_into_full_blocks) {
    const std::string base = filled(100000);
    // The limit goes by path and may be set before the file is added. A block of 65534 bytes then
    // takes 66 reads, 65 of 1000 and one of 534. Comparing after a single read would set 1000
    // bytes against a full block.
    sim.limit_reads("C:\\E\\TWO.BIN", 1000);
    EXPECT_EQ(compare_pair(base, base), 1);
    dos_sim other;
    set_platform(other);
    other.add_file("C:\\D\\ONE.BIN", base);
    other.add_file("C:\\E\\TWO.BIN", with_last_byte_changed(base));
    // Now the first file is the slow one, and the difference in the last byte must still be found.
    other.limit_reads("C:\\D\\ONE.BIN", 777);
    EXPECT_EQ(compare_files("C:\\D\\ONE.BIN", "C:\\E\\TWO.BIN"), 0);
    set_platform(sim);
}

TEST_F(compare_test, undelivered_or_failed_bytes_never_pass_as_equal) {
    const std::string base = filled(100000);
    struct case_t {
        const char* name;
        void (*fault)(dos_sim&);
    };
    // Both files hold the same bytes, so an answer of 0 can come only from the fault. Two files
    // cut at the same place deliver equal bytes, yet fewer than their size, and must not pass.
    // Faults at 65534 strike after a first block that matched; the one at 300, with reads of 100,
    // strikes after three good reads of the same block.
    const std::vector<case_t> cases = {
        {"first ends early", [](dos_sim& s) { s.end_reads("C:\\ONE.BIN", 70000); }},
        {"second ends early", [](dos_sim& s) { s.end_reads("C:\\TWO.BIN", 99999); }},
        {"both end early alike",
         [](dos_sim& s) {
             s.end_reads("C:\\ONE.BIN", 50000);
             s.end_reads("C:\\TWO.BIN", 50000);
         }},
        {"both deliver nothing",
         [](dos_sim& s) {
             s.end_reads("C:\\ONE.BIN", 0);
             s.end_reads("C:\\TWO.BIN", 0);
         }},
        {"first fails at once", [](dos_sim& s) { s.fail_reads("C:\\ONE.BIN"); }},
        {"second fails late", [](dos_sim& s) { s.fail_reads("C:\\TWO.BIN", 65534); }},
        {"both fail in the same pass",
         [](dos_sim& s) {
             s.fail_reads("C:\\ONE.BIN", 65534);
             s.fail_reads("C:\\TWO.BIN", 65534);
         }},
        {"failure inside a gathered block",
         [](dos_sim& s) {
             s.limit_reads("C:\\TWO.BIN", 100);
             s.fail_reads("C:\\TWO.BIN", 300);
         }},
    };
    for (const case_t& c : cases) {
        dos_sim fresh;
        set_platform(fresh);
        fresh.add_file("C:\\ONE.BIN", base);
        fresh.add_file("C:\\TWO.BIN", base);
        c.fault(fresh);
        EXPECT_EQ(compare_files("C:\\ONE.BIN", "C:\\TWO.BIN"), 0) << c.name;
        // Unlike a failed open, a failed or short read puts nothing on standard output.
        EXPECT_EQ(fresh.out_text(), "") << c.name;
        EXPECT_EQ(fresh.files_open(), 0) << c.name;
    }
    set_platform(sim);
}

// Sizes of 3 and 4 settle the answer before a buffer is asked for, although the first three bytes
// agree.
TEST_F(compare_test, files_of_different_sizes_are_not_read) {
    EXPECT_EQ(compare_pair("ABC", "ABCD"), 0);
    EXPECT_TRUE(sim.reads().empty());
    EXPECT_TRUE(sim.allocations().empty());
}

}  // namespace
}  // namespace vemo
