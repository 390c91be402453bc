#include "platform/win32_paths.h"

#include <windows.h>

namespace vemo {

namespace {

constexpr std::wstring_view verbatim_prefix = L"\\\\?\\";
constexpr std::wstring_view verbatim_unc_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view device_prefix = L"\\\\.\\";

bool is_letter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Past the next separator-free component at from, and its separator.
std::size_t past_component(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from < path.size() ? from + 1 : from;
}

}  // namespace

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
    return path.starts_with(device_prefix) || path.starts_with(verbatim_prefix);
}

std::optional<std::wstring> full_form(const std::wstring& absolute) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(absolute.c_str(), static_cast<DWORD>(full.size()),
                                         full.data(), nullptr);
        if (n == 0) return std::nullopt;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    if (drive_of(full) >= 0) full[0] = static_cast<wchar_t>(full[0] & ~0x20);
    if (is_device_path(full)) return full;
    const std::size_t root = root_length(full);
    while (full.size() > root && is_separator(full.back())) full.pop_back();
    if (root != 0 && root == full.size() && !is_separator(full.back())) full += L'\\';
    return full;
}

std::wstring plain_form(std::wstring_view path) {
    if (path.starts_with(verbatim_unc_prefix)) {
        return L"\\\\" + std::wstring(path.substr(verbatim_unc_prefix.size()));
    }
    if (path.starts_with(verbatim_prefix) && drive_of(path.substr(verbatim_prefix.size())) >= 0) {
        return std::wstring(path.substr(verbatim_prefix.size()));
    }
    return std::wstring(path);
}

std::wstring verbatim_form(const std::wstring& full) {
    if (is_device_path(full)) return full;
    if (full.starts_with(L"\\\\")) return std::wstring(verbatim_unc_prefix) + full.substr(2);
    return std::wstring(verbatim_prefix) + full;
}

std::wstring joined(std::wstring dir, std::wstring_view name) {
    if (dir.empty() || dir.back() != L'\\') dir += L'\\';
    dir += name;
    return dir;
}

}  // namespace vemo
