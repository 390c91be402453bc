// Numbers for the canonical paths of directories on shares, whose inode
// numbers may change while vemo runs: there a directory is known by its
// device and the number of its canonical path instead. A path's number is
// exact (one number a path, one path a number, for the run), and every one
// has the top bit set, which no inode number vemo compares it with has.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vemo {

class path_numbers {
public:
    // Marks every number given; the root "/" is this alone.
    static constexpr std::uint64_t MARK = std::uint64_t{1} << 63;

    // The number of parent's path + '/' + name, parent a number given here.
    std::uint64_t child(std::uint64_t parent, std::string_view name);
    // The number of path, an absolute path without "." or ".." or links
    // (realpath's answer), component by component from "/".
    std::uint64_t of_canonical(std::string_view path);
    // A number no path has: for a directory whose canonical path cannot be
    // had, which is then known as itself alone.
    std::uint64_t unique();

private:
    std::uint64_t child_locked(std::uint64_t parent, std::string_view name);

    std::mutex lock_;
    // Parent's number (its eight bytes) and the name, to the path's number.
    std::unordered_map<std::string, std::uint64_t> numbers_;
    std::uint64_t next_ = 1;
};

}  // namespace vemo
