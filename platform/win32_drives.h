// Current directories kept as DOS keeps them: one for each drive and a
// current drive that only select() changes. Win32 keeps one current
// directory and switches drive with it; here a change of directory on
// another drive leaves the current drive alone. Nothing is limited to 260
// characters: the process's own current directory is never changed.
//
// The table starts from the process's current directory and, for other
// drives, the directories the process inherited for them (the "=D:"
// variables that Win32 keeps in the environment), else their roots. A
// current directory on a UNC share stands where the current drive would:
// it is current until a drive is selected again.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class drive_table {
public:
    static constexpr int drive_letters = 26;

    drive_table();
    // Full form of the current directory of the current drive (or share).
    std::wstring current();
    // The full form of the path a user wrote, against these directories:
    // "D:SUB" against D's, "\DOCS" against the current drive's root, "SUB"
    // against the current directory; a device path as the folder it opens.
    // Nullopt when it names no place.
    std::optional<std::wstring> resolve(std::wstring_view path);
    // Makes the full path the current directory of its drive; a path on a
    // share becomes the current place.
    void set_current(const std::wstring& full);
    // Makes drive (0 = A) current when it exists; false otherwise.
    bool select(int drive);

private:
    static constexpr int share = drive_letters;  // index of a UNC current directory

    std::wstring& dir_of(int index);
    std::wstring resolve_relative(std::wstring_view path);

    std::mutex mutex_;  // roots may be opened, and so paths resolved, from several threads
    std::array<std::wstring, drive_letters + 1> dirs_;  // empty: not looked up yet
    int current_ = 2;
};

}  // namespace vemo
