/*
 * Creates, changes, reads and removes files and directories directly through Win32 for the tests,
 * and reads the test drive settings from the environment. Paths pass through in_verbatim before
 * they reach a file call, and work that needs an open file or directory goes through open_for.
 * File times are handled as single 64-bit counts, converted to and from FILETIME's two halves.
 * Most failures end in fail, which adds the Win32 error code and the path to the exception.
 */
#include "tests/win32_test_files.h"

#include <winioctl.h>

#include <stdexcept>
#include <vector>

#include "platform/utf8.h"
#include "platform/win32_handle.h"
#include "platform/win32_paths.h"

namespace vemo::test {

namespace {

// Call this straight after the failing call, since another Win32 call may replace the value
// GetLastError returns.
[[noreturn]] void fail(const char* what, const std::wstring& path) {
    throw std::runtime_error(std::string(what) + " failed (" + std::to_string(GetLastError()) +
                             "): " + utf8_of(path));
}

std::wstring in_verbatim(const std::wstring& path) { return verbatim_form(path); }

unique_handle open_for(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0) {
    // Backup semantics let CreateFileW open directories as well as files, which the time functions
    // and make_junction rely on. Full sharing lets the open succeed beside other handles that
    // allow it.
    unique_handle h(CreateFileW(in_verbatim(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) fail("open", path);
    return h;
}

// The high half counts units of 2^32: high 1 and low 5 give 4294967301.
std::int64_t ticks_of(const FILETIME& ft) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(ft.dwHighDateTime) << 32 |
                                     ft.dwLowDateTime);
}

SYSTEMTIME system_time_of(local_time t) {
    // Milliseconds stay zero, so the resulting times fall on whole seconds. The day of the week
    // stays zero too, and SystemTimeToFileTime ignores it.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    return st;
}

std::int64_t ticks_of_system_time(const SYSTEMTIME& st) {
    FILETIME ft;
    // Refuses impossible dates such as 30 February.
    if (!SystemTimeToFileTime(&st, &ft)) throw std::runtime_error("SystemTimeToFileTime failed");
    return ticks_of(ft);
}

// The layout of a mount-point reparse buffer (REPARSE_DATA_BUFFER).
struct mount_point_buffer {
    DWORD tag;
    // Counts the bytes after the reserved field, so the first 8 bytes of the struct are left out.
    WORD data_length;
    WORD reserved;
    // The offsets and lengths are in bytes from the start of names, not in characters.
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    wchar_t names[1024];
};

}  // namespace

std::wstring fresh_temp_dir() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    // The temporary path may hold short 8.3 names, which are expanded here; if that fails, the
    // path is used as it was given.
    std::wstring long_form(32768, L'\0');
    const DWORD m = GetLongPathNameW(temp, long_form.data(), static_cast<DWORD>(long_form.size()));
    long_form.resize(m == 0 ? 0 : m);
    const std::wstring parent = full_form(m == 0 ? std::wstring(temp) : long_form).value();
    // Process id and counter together keep names apart between running processes and between
    // calls. A directory left by an earlier process with the same id only moves the counter on.
    static unsigned counter = 0;
    for (;;) {
        const std::wstring dir = joined(parent, L"vemo-" + std::to_wstring(GetCurrentProcessId()) +
                                                    L"-" + std::to_wstring(++counter));
        if (CreateDirectoryW(in_verbatim(dir).c_str(), nullptr)) return dir;
        if (GetLastError() != ERROR_ALREADY_EXISTS) fail("CreateDirectoryW", dir);
    }
}

void make_dir(const std::wstring& path) {
    if (!CreateDirectoryW(in_verbatim(path).c_str(), nullptr)) fail("CreateDirectoryW", path);
}

void write_file(const std::wstring& path, std::string_view bytes) {
    // CREATE_ALWAYS empties an existing file, so no old bytes remain after shorter new contents.
    const unique_handle h = open_for(path, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        fail("WriteFile", path);
    }
}

std::string read_file(const std::wstring& path) {
    const unique_handle h = open_for(path, GENERIC_READ, OPEN_EXISTING);
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    return bytes;
}

bool exists(const std::wstring& path) {
    // True for directories as well as files. For a link this looks at the link itself, so one
    // whose target is gone still exists.
    return GetFileAttributesW(in_verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void set_attributes(const std::wstring& path, DWORD attributes) {
    if (!SetFileAttributesW(in_verbatim(path).c_str(), attributes)) fail("SetFileAttributesW", path);
}

void set_write_time(const std::wstring& path, std::int64_t file_time) {
    // Asking only for attribute access also works on read-only files, which GENERIC_WRITE would
    // not open.
    const unique_handle h = open_for(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(file_time);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(file_time) >> 32);
    // The null pointers leave the creation and last access times as they are.
    if (!SetFileTime(h.get(), nullptr, nullptr, &ft)) fail("SetFileTime", path);
}

std::int64_t write_time_of(const std::wstring& path) {
    const unique_handle h = open_for(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    FILETIME ft;
    if (!GetFileTime(h.get(), nullptr, nullptr, &ft)) fail("GetFileTime", path);
    return ticks_of(ft);
}

std::int64_t file_time_of_utc(local_time t) { return ticks_of_system_time(system_time_of(t)); }

std::int64_t file_time_of_local(local_time t) {
    const SYSTEMTIME local = system_time_of(t);
    SYSTEMTIME utc;
    // Null selects the system's current time zone. In a zone one hour ahead of UTC, 12:00 local
    // becomes 11:00 UTC.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) {
        throw std::runtime_error("TzSpecificLocalTimeToSystemTime failed");
    }
    return ticks_of_system_time(utc);
}

void remove_tree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(in_verbatim(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // DeleteFileW refuses a read-only file, so the attribute has to go first.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(in_verbatim(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(in_verbatim(path).c_str());
        return;
    }
    // A directory that is a link is not entered; RemoveDirectoryW below then removes the link and
    // leaves its target alone.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // Names are gathered first and the search closed before anything is deleted, because an
        // open search handle would keep the directory from going away.
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(in_verbatim(joined(path, L"*")).c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") names.push_back(name);
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        for (const std::wstring& name : names) remove_tree(joined(path, name));
    }
    // Children are gone by now, as RemoveDirectoryW takes only empty directories.
    RemoveDirectoryW(in_verbatim(path).c_str());
}

bool make_junction(const std::wstring& link, const std::wstring& target) {
    make_dir(link);
    // The target must be a full path, since this prefix makes it a native NT path that is not
    // resolved against any current directory.
    const std::wstring substitute = L"\\??\\" + target;
    mount_point_buffer buffer{};
    // The 2 stands for the null after each of the two names, which the zeroed buffer already
    // supplies.
    if (substitute.size() + target.size() + 2 > std::size(buffer.names)) return false;
    buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
    // For the target C:\T the substitute name has 8 characters, so its length is 16 bytes, the
    // print name starts at 18 and is 8 long, data_length is 8 + 18 + 8 + 2 = 36, and 44 bytes are
    // sent.
    buffer.substitute_length = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    buffer.print_offset = static_cast<WORD>(buffer.substitute_length + sizeof(wchar_t));
    buffer.print_length = static_cast<WORD>(target.size() * sizeof(wchar_t));
    substitute.copy(buffer.names, substitute.size());
    target.copy(buffer.names + substitute.size() + 1, target.size());
    buffer.data_length = static_cast<WORD>(4 * sizeof(WORD) + buffer.print_offset +
                                           buffer.print_length + sizeof(wchar_t));
    const DWORD size = 8 + buffer.data_length;
    bool made = false;
    {
        // The flag opens the directory itself rather than following a link. The enclosing block
        // closes the handle before the attribute check and a possible removal.
        const unique_handle h =
            open_for(link, GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
        DWORD returned = 0;
        made = DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, &buffer, size, nullptr, 0,
                               &returned, nullptr) != 0;
    }
    // Only the attribute tells that a link is there.
    made = made && (GetFileAttributesW(in_verbatim(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    // Leaves no ordinary empty directory behind when the link could not be set.
    if (!made) RemoveDirectoryW(in_verbatim(link).c_str());
    return made;
}

bool is_wine() {
    // Wine's ntdll exports wine_get_version, which Windows' own lacks. The module is loaded in
    // every process, so no library has to be loaded or freed.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

char spare_drive() {
    wchar_t letter[2] = {};
    // The result is 1 only for a single character: an unset variable gives 0, and D: gives 3, the
    // size it would need.
    if (GetEnvironmentVariableW(L"VEMO_TEST_DRIVE", letter, 2) != 1) {
        throw std::runtime_error("VEMO_TEST_DRIVE must name a spare drive (CTest's wine session sets D)");
    }
    // Clearing this bit makes an ASCII letter upper case: d (0x64) becomes D (0x44).
    return static_cast<char>(letter[0] & ~0x20);
}

std::string spare_share() {
    wchar_t share[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"VEMO_TEST_SHARE", share, MAX_PATH);
    // On success n excludes the ending null. A value too long for the buffer returns the size
    // needed instead, which is above the limit.
    if (n == 0 || n >= MAX_PATH) {
        throw std::runtime_error("VEMO_TEST_SHARE must name a share of the spare drive's root "
                                 "(CTest's wine session sets \\\\vemo-server\\spare)");
    }
    return utf8_of(std::wstring_view(share, n));
}

}  // namespace vemo::test
