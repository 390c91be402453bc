#include "detect/lockstep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "platform/dos_sim.h"

namespace vemo {
namespace {

// An open file with the given bytes, the size its status reports (the
// bytes' length unless told), and optionally a read that fails at an offset.
class fake_file : public open_file {
public:
    fake_file(std::string bytes, std::int64_t status_size = -1, std::int64_t fail_at = -1)
        : bytes_(std::move(bytes)),
          status_size_(status_size < 0 ? static_cast<std::int64_t>(bytes_.size()) : status_size),
          fail_at_(fail_at) {}
    std::int64_t size() override { return status_size_; }
    std::int64_t read(std::byte* buffer, std::size_t n) override {
        if (fail_at_ >= 0 && static_cast<std::int64_t>(at_) >= fail_at_) return -1;
        const std::size_t got = std::min(n, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, got);
        at_ += got;
        return static_cast<std::int64_t>(got);
    }
    std::optional<file_status> status() override { return file_status{{}, status_size_, {}}; }
    std::size_t bytes_read() const { return at_; }

private:
    std::string bytes_;
    std::int64_t status_size_;
    std::int64_t fail_at_;
    std::size_t at_ = 0;
};

constexpr std::uint32_t X = EQUAL_TO_NONE;

TEST(lockstep, classes_are_those_the_plain_comparison_gives_pair_by_pair) {
    struct file_spec {
        std::string bytes;
        std::int64_t status_size = -1;
        std::int64_t fail_at = -1;
    };
    struct case_t {
        const char* name;
        std::vector<file_spec> files;
        std::vector<std::uint32_t> classes;
    };
    const std::vector<case_t> cases = {
        {"copies and one apart", {{"abcdefgh"}, {"abcdefgh"}, {"abcdefgX"}}, {0, 0, 2}},
        {"two classes interleaved", {{"aaaabbbb"}, {"aaaacccc"}, {"aaaabbbb"}, {"aaaacccc"}}, {0, 1, 0, 1}},
        {"sizes by status", {{"ab"}, {"abc"}, {"ab"}}, {0, 1, 0}},
        {"empty files", {{""}, {""}, {""}}, {0, 0, 0}},
        {"a read fails", {{"xyzxyzxyz", -1, 5}, {"xyzxyzxyz"}, {"xyzxyzxyz"}}, {X, 1, 1}},
        {"both short of their status", {{"abc", 5}, {"abc", 5}}, {X, X}},
        {"differ in the last block", {{"aaaabbbbcc"}, {"aaaabbbbcd"}, {"aaaabbbbcc"}}, {0, 1, 0}},
    };
    for (const case_t& c : cases) {
        std::deque<fake_file> held;
        std::vector<open_file*> files;
        for (const file_spec& f : c.files) files.push_back(&held.emplace_back(f.bytes, f.status_size, f.fail_at));
        dos_sim sim;
        set_platform(sim);
        EXPECT_EQ(classify_by_contents(files, 4, 4), c.classes) << c.name;
    }
}

TEST(lockstep, a_file_no_other_can_equal_is_read_no_further) {
    dos_sim sim;
    set_platform(sim);
    std::deque<fake_file> held;
    std::vector<open_file*> files;
    for (const char* bytes : {"AAAA........", "BBBB........", "CCCC........", "AAAA.......!"}) {
        files.push_back(&held.emplace_back(bytes));
    }
    EXPECT_EQ(classify_by_contents(files, 4, 8), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    const std::size_t read[] = {12, 4, 4, 12};
    for (std::size_t k = 0; k < held.size(); ++k) EXPECT_EQ(held[k].bytes_read(), read[k]) << k;
}

TEST(lockstep, no_buffer_gives_no_classes) {
    dos_sim sim;
    set_platform(sim);
    sim.fail_allocations_from(1);
    fake_file a("abc"), b("abc");
    EXPECT_TRUE(classify_by_contents({&a, &b}, 4, 4).empty());
}

TEST(lockstep, files_read_whole_are_sorted_into_classes_by_their_bytes) {
    const std::string bytes = "abcabdabcxyzabd";
    const std::uint32_t LEFT = 7;  // a file not read in full stays as it came
    std::vector<std::uint32_t> classes = {0, 1, 2, X, 4};
    classify_read_files(reinterpret_cast<const std::byte*>(bytes.data()), 3, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{0, 1, 0, X, 1}));
    classes = {LEFT, 1, 2};
    classify_read_files(reinterpret_cast<const std::byte*>(bytes.data()), 3, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{LEFT, 1, 2})) << "abd and abc differ";
    classes = {X, 1, 2};
    classify_read_files(nullptr, 0, classes);
    EXPECT_EQ(classes, (std::vector<std::uint32_t>{X, 1, 1})) << "empty files, no buffer";
}

}  // namespace
}  // namespace vemo
