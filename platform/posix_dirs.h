// The directories a walk has reached on a POSIX host, and descriptors for
// them. A directory is reached from its parent's descriptor with
// O_NOFOLLOW and accepted only when it is the directory the parent's
// listing reported (same device and inode), so a directory swapped for a
// link, or a chain deeper than PATH_MAX, can never redirect a read or a
// delete. On a share, whose inode numbers may change while vemo runs, a
// directory registered as known by name is accepted as a directory on its
// device: its verified parent and its name are what identify it there, so
// it is never reached through "..". Descriptors are kept for directories used recently, up to three
// quarters of the process's descriptor limit; nothing else is held.
//
// Locking is the caller's: kept(), identity(), open_unkept(), spare() and
// (with a mutex of its own among them) adopt_child_in_room() may run on several
// threads at once under a shared lock; every other call needs the lock
// alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
    // now on) and checked to be the directory id; by_name as for know_by_name.
    dir_handle adopt_child(dir_handle parent, const std::string& name, file_identity id, int fd,
                           bool by_name = false);
    // The same while fd can be kept without giving another up, which needs
    // no lock alone; nullopt, fd still the caller's, when it cannot.
    std::optional<dir_handle> adopt_child_in_room(dir_handle parent, const std::string& name,
                                                  file_identity id, int fd, bool by_name = false);
    // Knows dir, a root, as id from now on, and by name: reached again, it
    // is checked to be a directory on id's device, not for its inode.
    void know_by_name(dir_handle dir, file_identity id);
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
    // use(dir, fd) for every directory kept, with its descriptor; under the
    // shared lock and the mutex adopt_child_in_room takes.
    template <typename Use>
    void each_kept(Use use) const {
        for (dir_handle dir : kept_) use(dir, nodes_[dir].fd);
    }
    // The descriptors the limit leaves beside the most that are kept.
    std::size_t spare() const;
    // openat(at, name, flags); when the process is out of descriptors, keeps
    // fewer from then on, closes all kept but at and tries once more.
    int open_at(int at, const char* name, int flags);

private:
    struct node {
        dir_handle parent = 0;
        std::uint32_t depth = 0;
        file_identity id;
        std::string name;  // a root's whole path
        int fd = -1;       // kept descriptor, or -1
        std::size_t slot = 0;  // its place in kept_ while fd is kept
        // Used since the clock hand passed it; set by readers under the
        // shared lock, so touched atomically.
        mutable std::uint8_t used = 0;
        std::uint8_t settled = 0;  // kept until descriptors run out
        std::uint8_t by_name = 0;  // id's inode is no inode number (know_by_name)
    };

    // Nodes in chunks that never move, so that one may be added while
    // readers look others up.
    class node_table {
    public:
        node_table();
        node& operator[](dir_handle dir) { return (*chunks_)[dir >> CHUNK_BITS][dir & (CHUNK - 1)]; }
        const node& operator[](dir_handle dir) const {
            return (*chunks_)[dir >> CHUNK_BITS][dir & (CHUNK - 1)];
        }
        std::size_t size() const { return size_; }
        // The new node's handle; bad_alloc past the last chunk.
        dir_handle add(node n);

    private:
        static constexpr unsigned CHUNK_BITS = 10;
        static constexpr std::size_t CHUNK = std::size_t{1} << CHUNK_BITS;
        static constexpr std::size_t MOST_CHUNKS = 16384;  // 16 million directories
        std::unique_ptr<std::array<std::unique_ptr<node[]>, MOST_CHUNKS>> chunks_;
        std::size_t size_ = 0;
    };

    int keep(dir_handle dir, int fd);
    void forget(dir_handle dir);
    dir_handle pick_victim();
    void release_spare(int in_use);
    int open_checked(int at, const char* name, dir_handle dir, bool follow);
    // The directories from dir up to its nearest kept ancestor, dir first
    // and the ancestor left out, with the ancestor's descriptor in fd; with
    // none kept, fd is -1 and the chain ends with dir's root.
    std::vector<dir_handle> chain_from_kept(dir_handle dir, int& fd) const;
    int climb_to(dir_handle dir);
    int descend_to(dir_handle dir);

    node_table nodes_;
    // Kept directories, swept round by a clock hand: a directory used since
    // the hand last passed it stays for one more round.
    std::vector<dir_handle> kept_;
    std::size_t hand_ = 0;
    dir_handle last_ = 0;  // the directory reached last, where a climb starts
    std::size_t capacity_;
};

}  // namespace vemo
