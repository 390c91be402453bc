// The directories a walk has reached on a POSIX host, and descriptors for
// them. A directory is reached from its parent's descriptor with
// O_NOFOLLOW and accepted only when it is the directory the parent's
// listing reported (same device and inode), so a directory swapped for a
// link, or a chain deeper than PATH_MAX, can never redirect a read or a
// delete. Descriptors are kept for directories used recently, up to three
// quarters of the process's descriptor limit; nothing else is held.
//
// Locking is the caller's: kept() may run on several threads at once under
// a shared lock, every other call needs the lock alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo {

class posix_dirs {
public:
    posix_dirs();
    ~posix_dirs();
    posix_dirs(const posix_dirs&) = delete;
    posix_dirs& operator=(const posix_dirs&) = delete;

    // Registers the directory path names as a root; nullopt when it cannot
    // be opened.
    std::optional<dir_handle> add_root(const std::string& path);
    // Registers parent's subdirectory name, already opened as fd (owned from
    // now on) and checked to be the directory id.
    dir_handle adopt_child(dir_handle parent, const std::string& name, file_identity id, int fd);
    file_identity identity(dir_handle dir) const { return nodes_[dir].id; }
    // dir's kept descriptor, or -1 when none is kept; valid while the
    // caller's shared lock is held.
    int kept(dir_handle dir) const;
    // A descriptor for dir, still the directory registered, or -1. It stays
    // owned here and valid until the next call.
    int descriptor(dir_handle dir);
    // A descriptor of the caller's own for dir, opened down from its nearest
    // kept ancestor (or its root's path) with every level checked; nothing
    // is kept or given up, so it may run under the shared lock. -1 (errno
    // set) on failure.
    int open_unkept(dir_handle dir) const;
    // openat(at, name, flags); when the process is out of descriptors, keeps
    // fewer from then on, closes all kept but at and tries once more.
    int open_at(int at, const char* name, int flags);

private:
    struct node {
        dir_handle parent;
        std::uint32_t depth;
        file_identity id;
        std::string name;  // a root's whole path
        int fd = -1;       // kept descriptor, or -1
        std::size_t slot = 0;  // its place in kept_ while fd is kept
    };

    int keep(dir_handle dir, int fd);
    void forget(dir_handle dir);
    dir_handle pick_victim();
    void release_spare(int in_use);
    int open_checked(int at, const char* name, dir_handle dir, bool follow);
    int climb_to(dir_handle dir);
    int descend_to(dir_handle dir);

    std::vector<node> nodes_;
    // Kept directories, swept round by a clock hand: a directory used since
    // the hand last passed it stays for one more round. The marks are set
    // by readers under the shared lock, so they are touched atomically.
    std::vector<dir_handle> kept_;
    mutable std::vector<std::uint8_t> used_;  // one a node
    std::size_t hand_ = 0;
    dir_handle last_ = 0;  // the directory reached last, where a climb starts
    std::size_t capacity_;
};

}  // namespace vemo
