// Content matching for the group scan, answered from what is already known
// about each file wherever that gives compare_path_name_files's answer.
// Each file's first block and, when needed, its whole contents are digested
// once; two files are only ever called equal after a byte-by-byte
// comparison of that pair, so the answers and messages are the plain
// comparison's (on files that do not change during the run).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "catalogue/file_list.h"

namespace vemo {

// 1 when a's and b's files hold the same bytes, 0 otherwise, exactly as
// compare_path_name_files with their directories and names would answer.
// Records are keyed by entry address: entries must not move while in use.
int contents_match(const file_entry& a, const file_entry& b);

// Digests for sorting files into classes before a scan: nullopt when the
// file cannot be read that far. Files whose first-block digests differ, or
// whose whole-contents digests differ, are files contents_match answers 0
// for without opening them or printing anything.
std::optional<std::uint64_t> first_block_digest(const file_entry& e);
std::optional<std::uint64_t> whole_contents_digest(const file_entry& e);

// Learns the first-block digests of entries, or (where the first block is
// known) their whole-contents digests, reading files on the platform's
// worker threads, each file once. Nothing is printed: a file that cannot be
// read is left for the scan, which says so where the plain comparison does.
void learn_first_blocks(const std::vector<const file_entry*>& entries);
void learn_whole_contents(const std::vector<const file_entry*>& entries);
// Leaves e's whole contents to the byte-by-byte confirmation: its digest
// would cost a read and save none (a class of two files).
void leave_to_confirmation(const file_entry& e);

// Compares, on the worker threads, each member of each class with the
// class's first member, byte by byte as the plain comparison does but
// printing nothing; contents_match then answers what these settle without
// reading again. A pair that would not open is left to the scan.
void confirm_classes(const std::vector<std::vector<const file_entry*>>& classes);

// Forgets every record and the digest buffer (for tests and new runs).
void clear_content_cache();

}  // namespace vemo
