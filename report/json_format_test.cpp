#include "report/json_format.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_sim.h"
#include "tests/hidden_numbers.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

using test::numbers_hidden;
using test::run_on_sim;

TEST(json_format, names_are_written_so_that_they_decode_to_their_exact_bytes_or_units) {
    struct name_case {
        std::string name;
        bool utf16;
        const char* expected;
    } cases[] = {
        {"plain.txt", false, R"("plain.txt")"},
        {"q\"b\\s/", false, R"("q\"b\\s/")"},
        {"\b\f\n\r\t", false, R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1b\x1f\x7f", 5), false, R"("\u0000\u0001\u001b\u001f\u007f")"},
        // U+0080 and U+009F escaped, U+00A0 and beyond as they are.
        {"\xc2\x80\xc2\x9f\xc2\xa0\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", false,
         "\"\\u0080\\u009f\xc2\xa0\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
        // Bytes of no valid sequence, each its own low surrogate: a lone
        // continuation, a cut sequence, overlong forms, a surrogate encoded,
        // beyond U+10FFFF, bytes never in UTF-8.
        {"a\x80z", false, R"("a\udc80z")"},
        {"\xe2\x82z", false, R"("\udce2\udc82z")"},
        {"\xc0\xaf\xe0\x80\xaf", false, R"("\udcc0\udcaf\udce0\udc80\udcaf")"},
        {"\xed\xa0\x80", false, R"("\udced\udca0\udc80")"},
        {"\xf4\x90\x80\x80", false, R"("\udcf4\udc90\udc80\udc80")"},
        {"\xfe\xff\xf0\x9f\x98", false, R"("\udcfe\udcff\udcf0\udc9f\udc98")"},
        // Names from UTF-16: a lone surrogate, carried as its three bytes,
        // is the one code unit; other text as on any host.
        {"\xed\xa0\x80x\xed\xbf\xbf", true, R"("\ud800x\udfff")"},
        {"\xc3\xbc\xf0\x9f\x98\x80\t", true, "\"\xc3\xbc\xf0\x9f\x98\x80\\t\""},
        {"\xed\x9f\xbf", true, "\"\xed\x9f\xbf\""},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_json_string(out, c.name, c.utf16);
        EXPECT_EQ(out, std::string("x") + c.expected) << c.name;
    }
}

// A file that will not open comes between the groups as it would in the
// listing, but on standard error; standard output holds the format alone,
// the statistics too where the format has room for them.
TEST(json_format, messages_and_statistics_keep_out_of_every_format) {
    using namespace std::string_literals;
    struct format_case {
        const char* format;
        std::string out;
    } cases[] = {
        {"--format=fdupes", "C:\\A\\X.TXT\nC:\\B\\X.TXT\n\n"s},
        {"--format=null", "C:\\A\\X.TXT\0C:\\B\\X.TXT\0\0"s},
    };
    for (const auto& c : cases) {
        dos_sim sim;
        sim.add_file("C:\\A\\X.TXT", "same");
        sim.add_file("C:\\B\\X.TXT", "same");
        sim.add_file("C:\\C\\X.TXT", "same");
        sim.fail_open("C:\\C\\X.TXT");
        ASSERT_EQ(run_on_sim(sim, {"-mc", "-v", c.format, "C:\\"}), 0);
        EXPECT_EQ(sim.out_text(), c.out) << c.format;
        const std::string err = sim.err_text();
        const std::size_t failed = err.find("file compare failed to open both files\n");
        EXPECT_NE(failed, std::string::npos) << err;
        EXPECT_LT(failed, err.find("Total # of files = 3\n")) << err;
    }
}

TEST(json_format, groups_and_statistics_are_one_line_each) {
    dos_sim sim;
    sim.add_file("C:\\A\\X.TXT", "same", dos_date(1992, 5, 17), dos_time(14, 3, 22));
    sim.add_file("C:\\B\\X.TXT", "same", dos_date(1992, 5, 17), dos_time(14, 3, 22));
    sim.add_link("C:\\B\\Y.TXT", "C:\\B\\X.TXT");
    sim.add_file("C:\\C\\Z.TXT", "other");
    ASSERT_EQ(run_on_sim(sim, {"-ms", "-v", "--format=json", "C:\\"}), 0);
    const auto file = [&](const char* path, const char* escaped, const char* links) {
        const file_identity id = sim.identity(path);
        return std::string("{\"path\":\"") + escaped + "\",\"size\":4,\"mtime_ns\":N,\"dos_time\":\"92/05/17 14:03:22\"," +
               "\"device\":" + std::to_string(id.device) + ",\"inode\":" + std::to_string(id.inode) +
               ",\"links\":" + links + "}";
    };
    const std::string expected = "{\"criteria\":[\"size\"],\"size\":4,\"files\":[" +
                                 file("C:\\A\\X.TXT", R"(C:\\A\\X.TXT)", "1") + "," +
                                 file("C:\\B\\X.TXT", R"(C:\\B\\X.TXT)", "2") + "," +
                                 file("C:\\B\\Y.TXT", R"(C:\\B\\Y.TXT)", "2") + "]}\n" +
                                 "{\"statistics\":{\"total_files\":4,\"total_bytes\":17,\"duplicate_groups\":1,"
                                 "\"duplicate_files\":3,\"duplicate_bytes\":12}}\n";
    // The simulated clock's stamps are not this test's business.
    const std::string out = numbers_hidden(sim.out_text(), {"\"mtime_ns\":"});
    EXPECT_EQ(out, expected);
    EXPECT_EQ(sim.err_text(), "");
}

// The lines are made in batches on several threads; whatever the batch and
// the threads, they come out in order, and a message given while a later
// group was scanned still follows the lines of the groups before it.
TEST(json_format, batches_on_any_threads_write_the_lines_in_order_around_messages) {
    const auto fill = [](dos_sim& sim) {
        for (int k = 0; k < 150; ++k) {
            const std::string name = "F" + std::to_string(k) + ".TXT";
            for (const char* dir : {"A", "B", "C"}) {
                sim.add_file(std::string("C:\\") + dir + "\\" + name, "same " + std::to_string(k % 7));
            }
        }
        sim.fail_open("C:\\C\\F5.TXT");
    };
    std::string first;
    for (std::size_t most : {std::size_t{1}, std::size_t{7}, std::size_t{8192}}) {
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << most << " members a batch, " << threads << " threads");
            dos_sim sim;
            fill(sim);
            sim.set_worker_threads(threads);
            set_json_batch_members(most);
            ASSERT_EQ(run_on_sim(sim, {"-mnc", "-v", "--format=json", "C:\\"}), 0);
            const std::string merged = sim.merged_text();
            if (first.empty()) first = merged;
            EXPECT_EQ(merged, first);
            // F5's group is the 46th in name order (F0, F1, F10 ... F5).
            const std::size_t message = merged.find("file compare failed to open both files\n");
            ASSERT_NE(message, std::string::npos);
            EXPECT_NE(merged.rfind("F49.TXT", message), std::string::npos);
            EXPECT_EQ(merged.rfind("F50.TXT", message), std::string::npos);
        }
    }
    set_json_batch_members(8192);
}

}  // namespace
}  // namespace vemo
