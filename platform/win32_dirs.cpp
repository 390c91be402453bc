/*
 * Keeps a table of registered directories and finds each again on demand. A dir_handle is an index
 * into nodes_, to which entries are only added, so it stays valid while the table lives.
 * add_root() and add_child() register a directory after checking it; open() reaches it by path or
 * through its parent, and checked() compares it with what was registered. mutex_ guards nodes_
 * alone, is not recursive and is released before the file system is asked.
 */
#include "platform/win32_dirs.h"

#include <winternl.h>

#include <vector>

#include "platform/win32_files.h"
#include "platform/win32_paths.h"

namespace vemo {

namespace {

// Win32's longest path, with room for the names opened inside.
constexpr std::size_t LONGEST_DIR_PATH = 32000;

// The directory handle just opened, when it is the directory id; else
// empty, with error set.
unique_handle checked(unique_handle dir, const file_identity& id, bool follow, DWORD& error) {
    // Relies on the last error of the open that made dir, so no other system call may come
    // between.
    if (!dir) {
        error = GetLastError();
        return {};
    }
    const std::optional<file_facts> facts = facts_of(dir.get());
    if (!facts) {
        error = GetLastError();
        return {};
    }
    // Without follow, a reparse point is refused even when its id matches.
    if ((facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || facts->id != id ||
        (!follow && (facts->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        error = ERROR_DIRECTORY_CHANGED;
        return {};
    }
    return dir;
}

}  // namespace

win32_dirs::node win32_dirs::copy_of(dir_handle dir) {
    std::lock_guard lock(mutex_);
    return nodes_.at(dir);
}

dir_handle win32_dirs::add(node n) {
    std::lock_guard lock(mutex_);
    nodes_.push_back(std::move(n));
    return static_cast<dir_handle>(nodes_.size() - 1);
}

file_identity win32_dirs::identity(dir_handle dir) { return copy_of(dir).id; }

std::optional<std::wstring> win32_dirs::path_of(dir_handle dir) {
    std::vector<std::wstring> names;
    {
        std::lock_guard lock(mutex_);
        // The climb stops at the root flag; a root's own parent field is a filler 0.
        for (dir_handle at = dir;; at = nodes_[at].parent) {
            names.push_back(nodes_[at].name);
            if (nodes_[at].root) break;
        }
    }
    // Names were gathered upwards: "B", "A", "\\?\C:\" become "\\?\C:\A\B".
    std::wstring path = names.back();
    for (auto name = names.rbegin() + 1; name != names.rend(); ++name) {
        path = joined(std::move(path), *name);
        if (path.size() > LONGEST_DIR_PATH) return std::nullopt;
    }
    return path;
}

std::optional<dir_handle> win32_dirs::add_root(const std::wstring& full, DWORD& error) {
    const std::wstring path = verbatim_form(full);
    unique_handle dir = open_path(path, DIR_ACCESS, true);
    if (!dir) {
        error = GetLastError();
        return std::nullopt;
    }
    const std::optional<file_facts> facts = facts_of(dir.get());
    if (!facts) {
        error = GetLastError();
        return std::nullopt;
    }
    if ((facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ERROR_DIRECTORY;
        return std::nullopt;
    }
    return add({0, path, facts->id, true});
}

std::optional<dir_handle> win32_dirs::add_child(dir_handle parent, const std::wstring& name,
                                                file_identity id, DWORD& error) {
    const unique_handle parent_dir = open(parent, error);
    if (!parent_dir) return std::nullopt;
    // The checked handle is a temporary that closes at once; only the id is kept.
    if (!checked(open_in(parent_dir.get(), name, DIR_ACCESS, FILE_DIRECTORY_FILE), id, false,
                 error)) {
        return std::nullopt;
    }
    return add({parent, name, id, false});
}

unique_handle win32_dirs::open(dir_handle dir, DWORD& error) {
    const node n = copy_of(dir);
    if (n.root) return checked(open_path(n.name, DIR_ACCESS, true), n.id, true, error);
    if (const std::optional<std::wstring> path = path_of(dir)) {
        return checked(open_path(*path, DIR_ACCESS, false), n.id, false, error);
    }
    // Each step up drops one name until a path fits. A path of 32100 characters ending in a
    // 200-character name has a parent of 31899, which opens by path.
    const unique_handle parent = open(n.parent, error);
    if (!parent) return {};
    return checked(open_in(parent.get(), n.name, DIR_ACCESS, FILE_DIRECTORY_FILE), n.id, false,
                   error);
}

}  // namespace vemo
