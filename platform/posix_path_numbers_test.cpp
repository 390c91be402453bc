#include "platform/posix_path_numbers.h"

#include <gtest/gtest.h>

#include <set>

namespace vemo {
namespace {

// A directory reached as a child of its parent and one named as a root by
// its canonical path have one number; every other path another, and none
// is an inode number a file system hands out.
TEST(path_numbers, one_number_a_canonical_path_however_it_is_reached) {
    path_numbers numbers;
    const std::uint64_t mnt = numbers.of_canonical("/mnt");
    const std::uint64_t sub = numbers.child(mnt, "sub");
    EXPECT_EQ(numbers.of_canonical("/mnt/sub"), sub);
    EXPECT_EQ(numbers.of_canonical("/mnt/sub/"), sub);
    EXPECT_EQ(numbers.child(numbers.of_canonical("/"), "mnt"), mnt);
    EXPECT_EQ(numbers.of_canonical("/"), path_numbers::MARK);
    std::set<std::uint64_t> seen{path_numbers::MARK, mnt, sub};
    // Names that a hash of joined text could confuse stay apart.
    for (const char* path : {"/mnt/su", "/mnt/sub/b", "/mn/tsub", "/mntsub", "/mnt/sub/b/c", "/mnt/sub/bc"}) {
        EXPECT_TRUE(seen.insert(numbers.of_canonical(path)).second) << path;
    }
    EXPECT_TRUE(seen.insert(numbers.unique()).second);
    for (std::uint64_t n : seen) EXPECT_NE(n & path_numbers::MARK, 0u);
}

}  // namespace
}  // namespace vemo
