// The directories a walk has reached on Windows. Each is kept as its
// parent, its name and its file id; a root as its \\?\ path. A directory is
// reached again by its \\?\ path, its last name opened as itself (never
// through a junction or link), and accepted only when it is still the
// directory registered (same volume and file id); a path too long for Win32
// is reached from its parent's handle instead. No handle is held between
// calls, so a directory removed or replaced is never read or written.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32_handle.h"

namespace vemo {

// The error a directory reached again sets when its name leads to another
// directory, a link or no directory: told as DIRECTORY_CHANGED. Win32 sets
// it for no directory call of its own.
constexpr DWORD ERROR_DIRECTORY_CHANGED = ERROR_FILE_INVALID;

class win32_dirs {
public:
    // Each call that fails sets error to the system's code for why; a
    // directory no longer the one expected is ERROR_PATH_NOT_FOUND.

    // Registers the directory full names (links followed: the user named
    // it) as a root; nullopt when it is no directory that can be listed.
    std::optional<dir_handle> add_root(const std::wstring& full, DWORD& error);
    // Registers parent's subdirectory name, which must be the directory id
    // and no reparse point; nullopt when it is not.
    std::optional<dir_handle> add_child(dir_handle parent, const std::wstring& name,
                                        file_identity id, DWORD& error);
    file_identity identity(dir_handle dir);
    // A handle on dir (listing and attribute access), while it is still the
    // directory registered; empty otherwise.
    unique_handle open(dir_handle dir, DWORD& error);
    unique_handle open(dir_handle dir) {
        DWORD error = ERROR_SUCCESS;
        return open(dir, error);
    }

private:
    struct node {
        dir_handle parent;
        std::wstring name;  // a root's \\?\ path
        file_identity id;
        bool root;
    };

    node copy_of(dir_handle dir);
    // dir's \\?\ path, or nullopt when Win32 cannot take it whole.
    std::optional<std::wstring> path_of(dir_handle dir);
    dir_handle add(node n);

    std::mutex mutex_;
    std::deque<node> nodes_;
};

// A handle on the directory: attributes, listing and relative opens.
constexpr DWORD DIR_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

}  // namespace vemo
