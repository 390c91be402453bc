// The volumes directories lie on, and what their devices tell of themselves.
#pragma once

#include <optional>
#include <string>

namespace vemo {

// The volume the directory full (links followed) lies on, named as
// \\?\Volume{GUID} without the backslash that would name its root directory
// instead of the volume; nullopt when it has no such name, as a network
// share has not, or Win32 cannot tell (wine, past 260 characters).
std::optional<std::wstring> volume_of(const std::wstring& full);
// True when the volume the directory full lies on incurs a seek penalty (a
// spinning disk). A volume that cannot tell, such as a network share or one
// whose driver does not answer (wine's), counts as one that does not seek.
bool volume_seeks(const std::wstring& full);
// True when the directory full (links followed) lies on a network share,
// whose client may answer from a cache and give files other ids while vemo
// runs: Win32 tells its remote protocol, or its volume is a remote drive.
bool volume_is_remote(const std::wstring& full);

}  // namespace vemo
