#include "platform/win32_volumes.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>

#include "platform/win32_files.h"
#include "platform/win32_paths.h"

namespace vemo {

namespace {

// Win32's longest path, in characters, with its terminating null.
constexpr DWORD LONGEST_PATH = 32768;

}  // namespace

std::optional<std::wstring> volume_of(const std::wstring& full) {
    // By the handle's final path, so a junction or a folder another volume
    // is mounted on leads to the volume the files are read from.
    const unique_handle dir = open_path(verbatim_form(full), FILE_READ_ATTRIBUTES, true);
    if (!dir) return std::nullopt;
    std::wstring path(LONGEST_PATH, L'\0');
    const DWORD n =
        GetFinalPathNameByHandleW(dir.get(), path.data(), LONGEST_PATH, VOLUME_NAME_GUID);
    if (n == 0 || n >= LONGEST_PATH) return std::nullopt;
    path.resize(n);
    return path.substr(0, path.find(L'\\', 4));  // past the "\\?\"
}

bool volume_seeks(const std::wstring& full) {
    const std::optional<std::wstring> volume = volume_of(full);
    if (!volume) return false;
    // No access asked: the device's properties need none, so no
    // administrator's rights either.
    const unique_handle device(CreateFileW(volume->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device) return false;
    STORAGE_PROPERTY_QUERY query{StorageDeviceSeekPenaltyProperty, PropertyStandardQuery, {}};
    DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
    DWORD returned = 0;
    return DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                           &answer, sizeof answer, &returned, nullptr) &&
           returned > offsetof(DEVICE_SEEK_PENALTY_DESCRIPTOR, IncursSeekPenalty) &&
           answer.IncursSeekPenalty;
}

bool volume_is_remote(const std::wstring& full) {
    const unique_handle dir = open_path(verbatim_form(full), FILE_READ_ATTRIBUTES, true);
    FILE_REMOTE_PROTOCOL_INFO protocol{};
    if (dir && GetFileInformationByHandleEx(dir.get(), FileRemoteProtocolInfo, &protocol, sizeof protocol)) {
        return true;
    }
    std::wstring root(LONGEST_PATH, L'\0');
    if (!GetVolumePathNameW(full.c_str(), root.data(), LONGEST_PATH)) return false;
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

}  // namespace vemo
