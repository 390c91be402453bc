// Files for the Windows tests, made and changed through Win32 itself by
// their full paths ("C:\DIR\NAME"), which these helpers open in \\?\ form.
// Each throws std::runtime_error when Win32 refuses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/temp_tree.h"

namespace vemo::test {

// A fresh directory of its own under the temporary directory, in the full
// form the platform reports (long names, upper-case drive letter).
std::wstring fresh_temp_dir();
void make_dir(const std::wstring& path);
void write_file(const std::wstring& path, std::string_view bytes);
std::string read_file(const std::wstring& path);
bool exists(const std::wstring& path);
void set_attributes(const std::wstring& path, DWORD attributes);
// Sets the last write time (100 ns since 1601, UTC).
void set_write_time(const std::wstring& path, std::int64_t file_time);
std::int64_t write_time_of(const std::wstring& path);
// File times of a UTC and of a local date and time.
std::int64_t file_time_of_utc(local_time t);
std::int64_t file_time_of_local(local_time t);
// Removes a tree, read-only files and links included (never what a link
// leads to).
void remove_tree(const std::wstring& path);
// A junction at link leading to the directory target; false when this
// file system or Win32 cannot make one.
bool make_junction(const std::wstring& link, const std::wstring& target);
// True when the tests run under wine.
bool is_wine();
// The letter of the spare drive the tests may use, as CTest's wine session
// maps it (VEMO_TEST_DRIVE).
char spare_drive();
// The share that shows the spare drive's root, "\\server\share" (VEMO_TEST_SHARE).
std::string spare_share();

}  // namespace vemo::test
