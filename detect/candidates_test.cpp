#include "detect/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/read_order.h"
#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

// Many distinct files of one size, a few true copies among them and one
// file that cannot be opened: the scan must stay linear in opens while the
// copies are still found and every pair with the unopenable file reported.
TEST(candidates, content_scan_keeps_messages_in_list_order_and_opens_each_file_a_bounded_number_of_times) {
    dos_sim sim;
    const int distinct = 400;
    for (int i = 0; i < distinct; ++i) {
        std::string body(64, 'x');
        body.replace(0, 8, std::to_string(10000000 + i));
        sim.add_file("C:\\D" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".BIN", body);
    }
    const std::string copy = std::string("10000005") + std::string(56, 'x');
    sim.add_file("C:\\COPY\\A.BIN", copy);
    sim.add_file("C:\\COPY\\B.BIN", copy);
    sim.add_file("C:\\LOCKED.BIN", std::string(64, 'y'));
    sim.fail_open("C:\\LOCKED.BIN");

    ASSERT_EQ(test::run_on_sim(sim, {"-mc", "C:\\"}), 0);
    // LOCKED.BIN sorts last: the group's head meets it after its members,
    // and so does every later head.
    std::string expected =
        "files with matching contents (size = 64) found:\n"
        "\tC:\\COPY\\A.BIN\n\tC:\\COPY\\B.BIN\n\tC:\\D5\\F5.BIN\n"
        "file compare failed to open both files\n\n";
    for (int head = 0; head < distinct - 1; ++head) expected += "file compare failed to open both files\n";
    EXPECT_EQ(sim.out_text(), expected);
    const std::size_t files = distinct + 3;
    EXPECT_LE(sim.opens().size(), 2 * files + 2 * 2 + 2 * distinct);
}

// Buckets too large to compare side by side or to hold, with members
// enough in all that their read order and their classes are worked out on
// the worker threads: one pair of copies in each is found, with one reader
// and with several.
TEST(candidates, buckets_of_many_members_give_their_copies_whatever_the_readers) {
    constexpr int buckets = 170;
    constexpr int members = 200;  // of 700 bytes and more: more than can be held
    static_assert(buckets * members >= PARALLEL_SORT_FROM);
    std::string expected;
    char name[64];
    for (unsigned readers : {1u, 4u}) {
        dos_sim sim;
        sim.set_worker_threads(readers);
        for (int b = 0; b < buckets; ++b) {
            const auto size = static_cast<std::size_t>(700 + b);
            for (int i = 0; i < members - 2; ++i) {
                std::string body(size, 'x');
                std::snprintf(name, sizeof name, "%05d", i);
                body.replace(0, 5, name);
                std::snprintf(name, sizeof name, "C:\\D%02d\\Q%03d%03d.BIN", i % 50, b, i);
                sim.add_file(name, body);
            }
            // The copies fall elsewhere in each bucket: each sorts just
            // after a file of its own bucket's.
            const int after[] = {b % 100, 100 + b % 97};
            for (int copy : after) {
                std::snprintf(name, sizeof name, "C:\\C\\Q%03d%03dA.BIN", b, copy);
                sim.add_file(name, std::string(size, 'c'));
            }
            if (readers == 1) {
                expected += "files with matching contents (size = " + std::to_string(size) + ") found:\n";
                for (int copy : after) {
                    std::snprintf(name, sizeof name, "\tC:\\C\\Q%03d%03dA.BIN\n", b, copy);
                    expected += name;
                }
                expected += "\n";
            }
        }
        ASSERT_EQ(test::run_on_sim(sim, {"-mc", "C:\\"}), 0);
        EXPECT_EQ(sim.out_text(), expected) << readers << " readers";
    }
}

// What a content run reads: a bucket of a few files is compared side by
// side, each file read once, and a file that differs in its first block
// no further.
TEST(candidates, content_run_reads_each_file_a_bounded_number_of_times) {
    constexpr std::int64_t size = 100'000;
    constexpr std::int64_t first_block = 4096;
    const std::string body(static_cast<std::size_t>(size), 'z');
    struct {
        int copies;
        bool lookalike;  // one more file of the size, apart in its first block
        std::int64_t most_bytes;
    } cases[] = {
        {2, false, 2 * size},
        {2, true, first_block + 2 * size},
        {3, true, first_block + 3 * size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copies << " copies, lookalike " << c.lookalike);
        for (unsigned readers : {1u, 4u}) {
            dos_sim sim;
            sim.set_worker_threads(readers);
            for (int k = 0; k < c.copies; ++k) sim.add_file("C:\\D" + std::to_string(k) + "\\F.BIN", body);
            if (c.lookalike) sim.add_file("C:\\OTHER\\G.BIN", std::string(static_cast<std::size_t>(size), 'y'));
            ASSERT_EQ(test::run_on_sim(sim, {"-mc", "C:\\"}), 0);
            EXPECT_NE(sim.out_text().find("files with matching contents (size = 100000) found:"),
                      std::string::npos);
            std::int64_t bytes = 0;
            for (const auto& r : sim.reads()) bytes += std::max<std::int64_t>(r.result, 0);
            EXPECT_LE(bytes, c.most_bytes) << readers << " readers";
        }
    }
}

// A bucket too large to compare side by side whose files share their first
// block and differ only in the last byte: the whole-contents digests split
// it into its pairs, so each file is read once for its digest and once to
// confirm its pair.
TEST(candidates, a_large_bucket_alike_but_for_the_last_byte_reads_each_file_twice) {
    constexpr std::size_t size = 100'000;
    constexpr int pairs = 20;
    for (unsigned readers : {1u, 4u}) {
        dos_sim sim;
        sim.set_worker_threads(readers);
        for (int k = 0; k < 2 * pairs; ++k) {
            std::string body(size, 'z');
            body.back() = static_cast<char>('A' + k / 2);
            sim.add_file("C:\\D" + std::to_string(k) + "\\F.BIN", body);
        }
        ASSERT_EQ(test::run_on_sim(sim, {"-mc", "C:\\"}), 0);
        // Each pair's group: its heading, two paths, a blank line.
        const std::string out = sim.out_text();
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4 * pairs);
        std::int64_t bytes = 0;
        for (const auto& r : sim.reads()) bytes += std::max<std::int64_t>(r.result, 0);
        EXPECT_LE(bytes, 2 * pairs * (4096 + 2 * static_cast<std::int64_t>(size))) << readers << " readers";
    }
}

// A bucket of many small files, too many bytes in all to be held at the
// least a reader may hold, on a list large enough to afford holding it:
// it is read once into memory, each file opened once, where first-block
// digests and then the confirmation would open each twice.
TEST(candidates, a_large_list_holds_a_large_bucket_of_small_files_and_opens_each_once) {
    constexpr int in_bucket = 1400;
    constexpr std::size_t size = 100;
    static_assert(in_bucket * size > 128 * 1024);
    dos_sim sim;
    sim.set_worker_threads(1);
    for (int k = 0; k < in_bucket; ++k) {
        std::string body(size, 'b');
        body.replace(0, 2, std::to_string(10 + k % 70));
        sim.add_file("C:\\D" + std::to_string(k) + "\\F.BIN", body);
    }
    // Files of names of their own, in no bucket, that make the list large.
    for (int k = 0; k < 35'000; ++k) {
        sim.add_file("C:\\S" + std::to_string(k / 1000) + "\\S" + std::to_string(k) + ".BIN");
    }
    ASSERT_EQ(test::run_on_sim(sim, {"-mcn", "C:\\"}), 0);
    const std::string out = sim.out_text();
    std::size_t groups = 0;
    for (std::size_t at = out.find("file F.BIN found"); at != std::string::npos; at = out.find("file F.BIN found", at + 1)) {
        ++groups;
    }
    EXPECT_EQ(groups, 70u);
    const auto opened = std::count_if(sim.opens().begin(), sim.opens().end(), [](const auto& call) {
        return call.path.ends_with("\\F.BIN");
    });
    EXPECT_EQ(opened, in_bucket);
}

// A file system that numbers files only while it remembers them gives
// them new inode numbers between the walk and the reads: there copies are
// still found, by their device, size and stamps, on every path a class of
// copies takes. Elsewhere a new number is another file, equal to none.
TEST(candidates, copies_given_new_inode_numbers_after_the_walk_are_found_where_the_device_renumbers) {
    constexpr std::uint64_t device = 7;
    struct {
        const char* name;
        int copies;
        std::size_t size;
    } cases[] = {
        {"a small pair", 2, 3000},
        {"a pair compared side by side", 2, 200'000},
        {"a large class read in rounds", 17, 200'000},
    };
    for (const auto& c : cases) {
        std::string found = "files with matching contents (size = " + std::to_string(c.size) + ") found:\n";
        for (int k = 0; k < c.copies; ++k) found += "\tC:\\D\\F" + std::to_string(10 + k) + ".BIN\n";
        found += "\n";
        for (bool renumbering : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (renumbering ? ", renumbering device" : ", ordinary device"));
            for (unsigned readers : {1u, 4u}) {
                dos_sim sim;
                sim.set_worker_threads(readers);
                std::vector<std::string> paths;
                for (int k = 0; k < c.copies; ++k) {
                    paths.push_back("C:\\D\\F" + std::to_string(10 + k) + ".BIN");
                    sim.add_file(paths.back(), std::string(c.size, 'r'));
                    sim.set_device(paths.back(), device);
                }
                if (renumbering) sim.set_untrusted_device(device);
                sim.on_list("C:\\D", [&] {
                    for (const std::string& path : paths) sim.renumber(path);
                });
                ASSERT_EQ(test::run_on_sim(sim, {"-mc", "C:\\"}), 0);
                EXPECT_EQ(sim.out_text(), renumbering ? found : "") << readers << " readers";
                EXPECT_EQ(sim.err_text(), "") << readers << " readers";
            }
        }
    }
}

}  // namespace
}  // namespace vemo
