/*
 * Holds one directory string for each drive and one more slot for a share, with an index saying
 * which is current. A path is resolved by first making it absolute from the right slot and then
 * passing it to full_form, which settles dots and separators. Slots are filled when first asked
 * for. The private helpers take no lock: the public methods lock before calling them.
 */
#include "platform/win32_drives.h"

#include <windows.h>

#include "platform/win32_paths.h"

namespace vemo {

namespace {

std::wstring process_current_dir() {
    std::wstring dir(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
        if (n == 0) return L"C:\\";
        // On success the count leaves out the terminating null, so it is below the size; otherwise
        // it is the size needed, and the loop tries again because the directory may have changed
        // meanwhile.
        if (n < dir.size()) {
            dir.resize(n);
            return dir;
        }
        dir.resize(n);
    }
}

// A drive's inherited current directory: Win32 answers "X:" with it.
std::wstring inherited_dir(int drive) {
    const std::wstring bare{static_cast<wchar_t>(L'A' + drive), L':'};
    return full_form(bare).value_or(bare + L'\\');
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

drive_table::drive_table() {
    std::optional<std::wstring> start = full_form(process_current_dir());
    const std::wstring dir = start.value_or(L"C:\\");
    const int drive = drive_of(dir);
    current_ = drive >= 0 ? drive : share;
    dirs_[current_] = dir;
}

// Call with mutex_ held; the reference returned points into the table.
std::wstring& drive_table::dir_of(int index) {
    if (dirs_[index].empty()) dirs_[index] = inherited_dir(index);
    return dirs_[index];
}

std::wstring drive_table::current() {
    std::lock_guard lock(mutex_);
    return dir_of(current_);
}

// Needs a non-empty path and mutex_ held. With "\\server\share\DIR" current, "\DOCS" keeps the 15
// characters of the root and gives "\\server\share\DOCS".
std::wstring drive_table::resolve_relative(std::wstring_view path) {
    const int drive = drive_of(path);
    if (drive >= 0) return joined(dir_of(drive), path.substr(2));  // "D:SUB"
    const std::wstring& here = dir_of(current_);
    if (is_separator(path[0])) return here.substr(0, root_length(here)) + std::wstring(path.substr(1));
    return joined(here, path);
}

std::optional<std::wstring> drive_table::resolve(std::wstring_view path) {
    if (path.empty()) return std::nullopt;
    // Device paths go first because root_length finds a root in them too. Neither they nor rooted
    // paths need the table, so the lock comes after.
    if (is_device_path(path)) return full_form_of_device_path(std::wstring(path));
    if (root_length(path) != 0) return full_form(std::wstring(path));
    std::lock_guard lock(mutex_);
    return full_form(resolve_relative(path));
}

void drive_table::set_current(const std::wstring& full) {
    std::lock_guard lock(mutex_);
    const int drive = drive_of(full);
    if (drive >= 0) {
        dirs_[drive] = full;
    } else {
        dirs_[share] = full;
        current_ = share;
    }
}

bool drive_table::select(int drive) {
    if (drive < 0 || drive >= drive_letters) return false;
    // As DOS selects a drive: whether a disk is in it does not matter.
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + drive), L':', L'\\', L'\0'};
    // The two lowest answers, unknown and no root directory, both mean that the drive cannot be
    // selected.
    if (GetDriveTypeW(root) <= DRIVE_NO_ROOT_DIR) return false;
    std::lock_guard lock(mutex_);
    current_ = drive;
    return true;
}

}  // namespace vemo
