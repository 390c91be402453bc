// Sorting a few open files into classes of equal bytes by reading them side
// by side, block by block: each file is read once, and a file stops being
// read as soon as no other can still equal it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// The class of a file that did not deliver exactly its size in bytes: like
// the plain comparison, it equals no file.
inline constexpr std::uint32_t EQUAL_TO_NONE = ~std::uint32_t{0};

// Per file, the index of the first file holding the same bytes (its own
// index when none before it does), or EQUAL_TO_NONE. Two files are equal
// exactly when compare_open_files_with would answer 1 for them: the same
// size by their status, and all of it delivered and identical. Reads a
// first block of first bytes, where files most often differ, then blocks
// of block bytes (first <= block); empty when no buffer could be had.
std::vector<std::uint32_t> classify_by_contents(const std::vector<open_file*>& files,
                                                std::size_t first, std::size_t block);

// The same classes for files already read whole, each of size bytes, one
// after another in bytes: classes[k] comes in as k for a file read in full
// (anything else is left as it is) and goes out as the index of the first
// file read in full holding the same bytes.
void classify_read_files(const std::byte* bytes, std::size_t size, std::span<std::uint32_t> classes);

}  // namespace vemo
