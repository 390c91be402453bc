/*
 * Works on paths as text, with Win32 asked only to make a path absolute. Most functions rest on
 * root_length, which tells how much of a path must survive when separators are trimmed or a rooted
 * path is resolved. A user's path is first brought to its full form, and verbatim_form then adds
 * the prefix for opening. Prefixing comes last because Win32 no longer tidies a path that has it.
 */
#include "platform/win32_paths.h"

#include <windows.h>

namespace vemo {

namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view verbatim_unc_prefix = L"\\\\?\\UNC\\";

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// What GetFullPathNameW makes of path, unaltered.
std::optional<std::wstring> win32_full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                         nullptr);
        if (n == 0) return std::nullopt;
        // A count below the size is the finished length; otherwise it is the size needed,
        // terminating null included.
        if (n < full.size()) {
            full.resize(n);
            return full;
        }
        full.resize(n);
    }
}

void upper_case_drive(std::wstring& path) {
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == L':') {
        // Clearing bit 0x20 makes a letter upper case: 'c' is 0x63 and 'C' is 0x43.
        path[0] = static_cast<wchar_t>(path[0] & ~0x20);
    }
}

// The plain path that the part of a device path after "\\?\" or "\\.\"
// stands for, when it stands for one: "C:\..." or "UNC\server\share...". Empty
// for a device or a volume.
std::wstring plain_path_in(std::wstring_view rest) {
    if (rest.size() >= 4 && (rest[0] | 0x20) == L'u' && (rest[1] | 0x20) == L'n' &&
        (rest[2] | 0x20) == L'c' && rest[3] == L'\\') {
        // Keeps the backslash after "UNC" and puts one before it, so "UNC\server\share" becomes
        // "\\server\share".
        return L"\\" + std::wstring(rest.substr(3));
    }
    // The backslash is required: "C:" alone, "C:DOCS" and "C:/DOCS" all count as no plain path.
    if (rest.size() >= 3 && is_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
        return std::wstring(rest);
    }
    return {};
}

// Past the next separator-free component at from, and its separator.
std::size_t past_component(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from < path.size() ? from + 1 : from;
}

}  // namespace

// In "\\server\share\DIR" the first component ends at 9 and the second at 15, the root's length.
// Without the last backslash the answer is 14, the whole string.
std::size_t root_length(std::wstring_view full) {
    if (full.size() >= 3 && is_letter(full[0]) && full[1] == L':' && is_separator(full[2])) {
        return 3;
    }
    if (full.size() < 2 || !is_separator(full[0]) || !is_separator(full[1])) return 0;
    // "\\server\share\", or "\\.\device\"
    return past_component(full, past_component(full, 2));
}

bool is_root(std::wstring_view full) {
    const std::size_t root = root_length(full);
    return root != 0 && root == full.size();
}

int drive_of(std::wstring_view path) {
    if (path.size() < 2 || !is_letter(path[0]) || path[1] != L':') return -1;
    return (path[0] | 0x20) - L'a';
}

bool is_device_path(std::wstring_view path) {
    return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
           (path[2] == L'.' || path[2] == L'?') && is_separator(path[3]);
}

std::optional<std::wstring> full_form(const std::wstring& absolute) {
    std::optional<std::wstring> full = win32_full_path(absolute);
    if (!full) return std::nullopt;
    upper_case_drive(*full);
    if (is_device_path(*full)) return full;
    // Trimming stops at the root, so "C:\" keeps its backslash while "C:\DOCS\" loses it. A bare
    // "\\server\share" is all root and gains one.
    const std::size_t root = root_length(*full);
    while (full->size() > root && is_separator(full->back())) full->pop_back();
    if (root != 0 && root == full->size() && !is_separator(full->back())) *full += L'\\';
    return full;
}

std::optional<std::wstring> full_form_of_device_path(const std::wstring& path) {
    // Win32 hands a \\?\ path on as it is, and reads the other device forms
    // by its own rules.
    const std::optional<std::wstring> target =
        path.starts_with(verbatim_prefix) ? path : win32_full_path(path);
    if (!target || !is_device_path(*target)) return std::nullopt;
    // Both device prefixes are four characters long, so one length serves for either.
    std::wstring plain = plain_path_in(std::wstring_view(*target).substr(verbatim_prefix.size()));
    // Done before the comparison below, which would otherwise fail on "c:\DOCS" against "C:\DOCS".
    upper_case_drive(plain);
    std::optional<std::wstring> full = plain.empty() ? std::nullopt : full_form(plain);
    // The full form may differ from the plain path by one final backslash and no more.
    // "C:\A\..\DOCS" becomes "C:\DOCS", another spelling, and is refused.
    if (!full || !(*full == plain || *full + L'\\' == plain || *full == plain + L'\\')) {
        return std::nullopt;
    }
    return full;
}

std::wstring verbatim_form(const std::wstring& full) {
    if (is_device_path(full)) return full;
    if (full.starts_with(L"\\\\")) return std::wstring(verbatim_unc_prefix) + full.substr(2);
    return std::wstring(verbatim_prefix) + full;
}

std::wstring joined(std::wstring dir, std::wstring_view name) {
    // An empty name still leaves the backslash on the end; resolve() relies on full_form to trim
    // it when given just "D:".
    if (dir.empty() || dir.back() != L'\\') dir += L'\\';
    dir += name;
    return dir;
}

}  // namespace vemo
