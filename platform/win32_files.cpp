/*
 * Opens files and directories by path or relative to a directory handle, reads their facts from
 * the handle, and turns those facts into DOS attributes and find records. Both ways of opening
 * leave the reason for a failure in GetLastError, so callers handle them alike. Both share the
 * file fully and open only what exists.
 */
#include "platform/win32_files.h"

#include <winternl.h>

#include "platform/win32_time.h"

namespace vemo {

namespace {

// These bits all lie in the low byte, so the later cast to eight bits loses nothing.
constexpr DWORD DOS_BITS = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                           FILE_ATTRIBUTE_ARCHIVE;
// Lets others read, write, rename or delete the file while a handle here is open.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_special(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0;
}

}  // namespace

std::uint8_t dos_attributes_of(DWORD attributes) {
    DWORD dos = attributes & DOS_BITS;
    // A junction with attributes 0x410 keeps 0x10 from the mask, loses it here and ends as 0x04, a
    // system entry.
    if (is_special(attributes)) dos = (dos & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_SYSTEM;
    return static_cast<std::uint8_t>(dos);
}

bool is_plain_file(DWORD attributes) {
    return !is_special(attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

find_record record_of(const file_facts& facts, std::string name) {
    find_record rec;
    rec.attrib = dos_attributes_of(facts.attributes);
    const std::uint32_t stamp = dos_stamp_of(facts.write_time);
    // The packed stamp has the date in its upper 16 bits and the time in its lower 16.
    rec.date = static_cast<std::uint16_t>(stamp >> 16);
    rec.time = static_cast<std::uint16_t>(stamp & 0xFFFF);
    rec.size = facts.size;
    rec.id = facts.id;
    rec.stamp = {unix_ns_of(facts.write_time), unix_ns_of(facts.change_time)};
    rec.links = facts.links;
    rec.name = std::move(name);
    return rec;
}

std::optional<file_facts> facts_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    // The second query is needed for the change time, which the first structure does not have.
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        return std::nullopt;
    }
    file_facts facts;
    facts.attributes = info.dwFileAttributes;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high half of 1 and a low half of 0 give 4294967296.
    facts.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 |
                                           info.nFileSizeLow);
    facts.write_time = basic.LastWriteTime.QuadPart;
    facts.change_time = basic.ChangeTime.QuadPart;
    facts.id = {info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    facts.links = info.nNumberOfLinks;
    return facts;
}

unique_handle open_path(const std::wstring& verbatim, DWORD access, bool follow) {
    // Backup semantics: directories open as well as files.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return unique_handle(
        CreateFileW(verbatim.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING, flags, nullptr));
}

unique_handle open_in(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG options) {
    // The length below is a 16-bit count of bytes: 32767 characters make 65534, while 32768 would
    // wrap to 0.
    if (name.empty() || name.size() > 32767) {
        SetLastError(ERROR_INVALID_NAME);
        return {};
    }
    UNICODE_STRING nt_name;
    // The string is counted, so name needs no terminating null; its characters are used in place
    // and must live until the call returns.
    nt_name.Buffer = const_cast<PWSTR>(name.data());
    nt_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    nt_name.MaximumLength = nt_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &nt_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE opened = nullptr;
    // Synchronous use requires SYNCHRONIZE, and facts_of needs the right to read attributes, so
    // both are added whatever the caller asked for.
    const NTSTATUS result = NtCreateFile(
        &opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr, 0,
        SHARE_ALL, FILE_OPEN,
        options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
        nullptr, 0);
    // Negative statuses are warnings and errors; they are translated so that GetLastError works as
    // it does after open_path.
    if (result < 0) {
        SetLastError(RtlNtStatusToDosError(result));
        return {};
    }
    return unique_handle(opened);
}

}  // namespace vemo
