// Sorting the files of one class into classes of equal bytes by reading
// them in rounds, block by block, each round the next block of every file
// that another can still equal: each byte is read once however many files
// the class has, and a file stops being read as soon as no other can still
// equal it. Files past those a reader may hold open are opened again by
// name for each round they are read in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// The class of a file that did not deliver exactly its size in bytes, or
// changed: like the plain comparison, it equals no file.
inline constexpr std::uint32_t EQUAL_TO_NONE = ~std::uint32_t{0};
// The class of a file that would not open (or proved no regular file):
// nothing is settled for it, and the scan compares it as it always does.
inline constexpr std::uint32_t NOT_OPENED = EQUAL_TO_NONE - 1;

// What the status after the reads through one handle told of its file.
enum class listed_check : std::uint8_t { same, changed, not_a_file };

// How the members of a class are reached, by their index in it.
class class_members {
public:
    virtual ~class_members() = default;
    // Opens member k for reading, again after an earlier round: null when
    // it will not open.
    virtual std::unique_ptr<open_file> open(std::uint32_t k) = 0;
    // Whether member k, read through file, was still the file listed.
    virtual listed_check check(std::uint32_t k, open_file& file) = 0;
};

struct round_sizes {
    std::size_t first;      // the first block, where files most often differ
    std::size_t block;      // the largest block read after it (no smaller than first)
    std::size_t budget;     // bytes of blocks a round may hold at once
    std::size_t held_open;  // members held open from one round to the next
};

struct round_member;

// A class read in two steps, so that what is left after the first round
// may be shared among readers: the first round over every member, then the
// rest of the rounds for each group still alike, one reader a group (each
// opening its files afresh), then the classes once all are read.
class class_reading {
public:
    class_reading(std::span<const std::uint32_t> same_file, std::int64_t size, const round_sizes& sizes);
    ~class_reading();
    class_reading(class_reading&&) noexcept;
    class_reading& operator=(class_reading&&) noexcept;

    // False when no buffer could be had (then no classes are settled).
    bool read_first(class_members& access);
    std::size_t groups() const { return groups_.size(); }
    std::size_t members_in(std::size_t g) const { return groups_[g].size(); }
    bool read_rest(class_members& access, std::size_t g);
    // As classify_in_rounds answers, once every group is read.
    std::vector<std::uint32_t> classes() const;
    std::vector<round_member>& members() { return m_; }

private:
    std::span<const std::uint32_t> same_file_;
    std::int64_t size_;
    round_sizes sizes_;
    std::vector<round_member> m_;
    std::vector<std::vector<std::uint32_t>> groups_;
};

// Per member of a class of files listed with size bytes each, the index of
// the first member holding the same bytes (its own when none before it
// does), EQUAL_TO_NONE or NOT_OPENED. same_file[k] is the first member
// listed as the same file as k: names of one file are each opened, and the
// first that opens is read for all of them. Two members are equal exactly
// when compare_path_name_files would answer 1 for them on files that do
// not change: every handle's status, after its reads, is checked. Empty
// when no buffer could be had.
std::vector<std::uint32_t> classify_in_rounds(class_members& members, std::span<const std::uint32_t> same_file,
                                              std::int64_t size, const round_sizes& sizes);

// The same classes for members whose names may lead to other files from
// one open to the next (a share's): every member is read whole through one
// open. room is how many files may be open at once (at least 2): with room
// for all, the rounds hold every member open to the end; else up to room - 1
// leaders are held, each other member opened once and compared whole with
// them, and those that equal none are compared among themselves the same
// way, each through a new open read whole.
std::vector<std::uint32_t> classify_through_one_open(class_members& members, std::span<const std::uint32_t> same_file,
                                                     std::int64_t size, const round_sizes& sizes, std::size_t room);

// The same classes for files already read whole, each of size bytes, one
// after another in bytes: classes[k] comes in as k for a file read in full
// (anything else is left as it is) and goes out as the index of the first
// file read in full holding the same bytes.
void classify_read_files(const std::byte* bytes, std::size_t size, std::span<std::uint32_t> classes);

}  // namespace vemo
