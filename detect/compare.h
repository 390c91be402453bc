// Block-wise comparison of two files' raw bytes. Two files are equal only
// when both deliver exactly their size in identical bytes; a file that
// cannot be opened or read never matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "catalogue/file_list.h"
#include "platform/platform.h"

namespace vemo {

// The largest compare buffer tried; smaller ones are found by halving.
inline constexpr std::size_t MAX_COMPARE_BUF = 65534;

// 1 when name1 in dir1 and name2 in dir2 hold the same bytes, 0 otherwise.
// When either cannot be opened it says so on standard output and answers
// 0, and the run goes on.
int compare_path_name_files(const listed_dir& dir1, const char* name1,
                            const listed_dir& dir2, const char* name2);

// The same for two open files. Ends the run when not even two one-byte
// buffers can be had.
int compare_open_files(open_file& file1, open_file& file2);

// compare_open_files with the caller's two buffers of block bytes each;
// never ends the run.
int compare_open_files_with(open_file& file1, open_file& file2, std::byte* first,
                            std::byte* second, std::size_t block);

// Two buffers of one size, the largest of MAX_COMPARE_BUF (or length, when
// smaller) halved step by step that memory allows; answers that size, or 0
// holding no buffer when not even size 1 fits.
std::size_t alloc_compare_buffers(std::unique_ptr<std::byte[]>& first,
                                  std::unique_ptr<std::byte[]>& second,
                                  std::int64_t length);

// Reads into buffer (of capacity bytes) until want bytes have arrived or the
// file ends: the count delivered (may pass want only if the file outgrew
// its status), or -1 when a read fails. A short read is not an end.
std::int64_t fill_block(open_file& file, std::byte* buffer, std::size_t capacity,
                        std::size_t want);

}  // namespace vemo
