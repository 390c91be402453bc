// Win32 paths in the two forms the host uses. The full form is what the
// program shows: "C:\DOCS", "\\server\share\DOCS", no trailing backslash
// but a root's ("C:\", "\\server\share\"). The \\?\ form is what files are
// opened by: Win32 hands it to the file system untouched, so names such as
// CON, NUL.TXT or "trail." are files like any other, and no length limit
// of 260 characters applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Characters of the root that full begins with: 3 for "C:\", the whole of
// "\\server\share\" (its last backslash included when present), 0 when
// full has no root.
std::size_t root_length(std::wstring_view full);
bool is_root(std::wstring_view full);
// Drive number (0 = A) of a path beginning with a letter and a colon, or -1.
int drive_of(std::wstring_view path);
// True for paths in Win32's device forms: "\\.\" and "\\?\", in either
// separator.
bool is_device_path(std::wstring_view path);

// The full form of an absolute path by Win32's rules: '/' read as '\', "."
// and ".." taken out, a trailing dot or space dropped from the last name, a
// device name such as CON made the device. The drive letter is upper case.
// Nullopt when Win32 cannot make it absolute.
std::optional<std::wstring> full_form(const std::wstring& absolute);
// The full form of the folder a device path opens, when a full form names
// that very folder: "\\?\c:\DOCS\" is C:\DOCS and "\\?\UNC\server\share"
// is \\server\share\, as Win32 hands them on; "\\.\C:\A\..\DOCS" and
// "//?/C:/DOCS" are C:\DOCS, as Win32 reads them. Nullopt for a device, a
// volume, and a \\?\ path that its full form would read otherwise (".",
// "..", '/', a doubled separator, a trailing dot or space, a reserved name,
// no root).
std::optional<std::wstring> full_form_of_device_path(const std::wstring& path);
// The \\?\ form of a full path (a device path stays as it is).
std::wstring verbatim_form(const std::wstring& full);
// dir and name with one backslash between them.
std::wstring joined(std::wstring dir, std::wstring_view name);

}  // namespace vemo
