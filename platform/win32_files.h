// Files and directories on Windows as vemo sees them: opened by \\?\ path or
// relative to an open directory, and described as DOS describes them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32_handle.h"

namespace vemo {

// What a directory entry or an open handle tells of a file.
struct file_facts {
    DWORD attributes = 0;
    std::int64_t size = 0;
    std::int64_t write_time = 0;   // file times: 100 ns since 1601, UTC
    std::int64_t change_time = 0;
    file_identity id;              // volume serial number, 64-bit file id
    std::uint32_t links = 0;       // 0 where a directory listing gave the facts
};

// DOS attributes: Win32's read-only, hidden, system, directory and archive
// bits are DOS's own; a reparse point (junction, symbolic link) or device is
// a system entry, never a directory, so that no walk enters it.
std::uint8_t dos_attributes_of(DWORD attributes);
find_record record_of(const file_facts& facts, std::string name);
std::optional<file_facts> facts_of(HANDLE file);
// True for a plain file: neither a directory, a reparse point nor a device.
bool is_plain_file(DWORD attributes);

// Opens the \\?\ path; links in it are followed when follow is set, else
// the last name is opened as itself. Directories open too.
unique_handle open_path(const std::wstring& verbatim, DWORD access, bool follow);
// Opens name in the open directory dir, never through a link in name:
// a reparse point opens as itself. options are NtCreateFile's (such as
// FILE_DIRECTORY_FILE); access is also granted synchronous use.
unique_handle open_in(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG options);

}  // namespace vemo
