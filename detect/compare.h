// Block-wise comparison of two files' raw bytes. Two files are equal only
// when both deliver exactly their size in identical bytes; a file that
// cannot be opened or read never matches, nor does one that changed while
// it was read: bytes read across a change may equal a file that the file
// never equalled at any instant.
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

// 1 when the files listed as a and b hold the same bytes, 0 otherwise.
// When either cannot be opened it says so on standard output and answers
// 0, and the run goes on. A file known changed answers 0 unopened. Two
// names of one file are both opened but not read: they are equal while
// both handles are still the file listed.
int compare_path_name_files(const file_entry& a, const file_entry& b);

// compare_path_name_files's comparison, quietly and whatever is known
// changed: 1 or 0 as it answers, or -1 when a (or, a opened, b) would not
// open, *unopened then naming it and *why the host's reason, when asked for.
int compare_listed_files(const file_entry& a, const file_entry& b, const file_entry** unopened = nullptr,
                         std::string* why = nullptr);

// True when file, open as e's name and read, is still the file the walk
// listed as e: same identity, size and change stamp. A file that is not is
// known changed from then on, for the rest of the run.
bool still_as_listed(open_file& file, const file_entry& e);
// The same for the status now, as the file's status() answered it.
bool still_as_listed(const std::optional<file_status>& now, const file_entry& e);
// True once e's file was found changed since it was listed: no content
// question about it answers "equal" again in this run.
bool known_changed(const file_entry& e);
// True when a and b were listed as one file (device and inode).
inline bool same_file_listed(const file_entry& a, const file_entry& b) {
    return a.inode == b.inode && a.device == b.device;
}
// Forgets which files were found changed (for tests and new runs).
void forget_changed_files();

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
