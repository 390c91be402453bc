#include "platform/posix_dirs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vemo {

namespace {

constexpr dir_handle NO_PARENT = ~dir_handle{0};

file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// As many as a tree's directories, where the limit allows: a directory
// not kept costs an open for each file read in it, and every open and close
// takes the process's one descriptor-table lock. A quarter of the limit,
// and at least 1024 descriptors or half of them, stay free for the files
// the readers hold open.
std::size_t kept_descriptors() {
    struct rlimit limit;
    rlim_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 64;
    if (soft == RLIM_INFINITY) soft = 65536;
    const rlim_t free = std::max<rlim_t>(soft / 4, std::min<rlim_t>(soft / 2, 1024));
    return static_cast<std::size_t>(std::clamp<rlim_t>(soft - free, 2, 49152));
}

// Marks a kept directory used since the clock hand passed it. Readers
// under the shared lock mark it too, so the mark is atomic, and written
// only when not yet set, so a directory in steady use costs no writes.
void mark(std::uint8_t& flag) {
    std::atomic_ref<std::uint8_t> used(flag);
    if (used.load(std::memory_order_relaxed) == 0) used.store(1, std::memory_order_relaxed);
}

}  // namespace

posix_dirs::node_table::node_table()
    : chunks_(std::make_unique<std::array<std::unique_ptr<node[]>, MOST_CHUNKS>>()) {}

dir_handle posix_dirs::node_table::add(node n) {
    const std::size_t chunk = size_ >> CHUNK_BITS;
    if (chunk >= MOST_CHUNKS) throw std::bad_alloc();
    if ((*chunks_)[chunk] == nullptr) (*chunks_)[chunk] = std::make_unique<node[]>(CHUNK);
    (*chunks_)[chunk][size_ & (CHUNK - 1)] = std::move(n);
    return static_cast<dir_handle>(size_++);
}

posix_dirs::posix_dirs() : capacity_(kept_descriptors()) {}

posix_dirs::~posix_dirs() {
    for (dir_handle dir : kept_) close(nodes_[dir].fd);
}

std::size_t posix_dirs::spare() const {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur;
    return soft > capacity_ ? static_cast<std::size_t>(soft - capacity_) : 0;
}

int posix_dirs::kept(dir_handle dir) const {
    const node& n = nodes_[dir];
    if (n.fd >= 0) mark(n.used);
    return n.fd;
}

void posix_dirs::forget(dir_handle dir) {
    node& n = nodes_[dir];
    close(n.fd);
    n.fd = -1;
    const dir_handle moved = kept_.back();
    kept_[n.slot] = moved;
    nodes_[moved].slot = n.slot;
    kept_.pop_back();
    if (hand_ >= kept_.size()) hand_ = 0;
}

dir_handle posix_dirs::pick_victim() {
    for (;;) {
        const dir_handle dir = kept_[hand_];
        hand_ = (hand_ + 1) % kept_.size();
        if (nodes_[dir].settled) continue;
        std::atomic_ref<std::uint8_t> used(nodes_[dir].used);
        if (used.load(std::memory_order_relaxed) == 0) return dir;
        used.store(0, std::memory_order_relaxed);
    }
}

int posix_dirs::keep(dir_handle dir, int fd) {
    if (kept_.size() >= capacity_) forget(pick_victim());
    node& n = nodes_[dir];
    n.fd = fd;
    // The first half kept stay: they are the tree's upper directories, from
    // which any other is reached in a few levels, where the clock would give
    // them up first as a walk goes deeper.
    n.settled = kept_.size() < capacity_ / 2;
    n.slot = kept_.size();
    kept_.push_back(dir);
    mark(n.used);
    last_ = dir;
    return fd;
}

void posix_dirs::release_spare(int in_use) {
    std::vector<dir_handle> spare;
    for (dir_handle dir : kept_) {
        if (nodes_[dir].fd != in_use) spare.push_back(dir);
    }
    for (dir_handle dir : spare) forget(dir);
}

int posix_dirs::open_at(int at, const char* name, int flags) {
    int fd = openat(at, name, flags);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        capacity_ = std::max<std::size_t>(2, kept_.size() / 2);
        release_spare(at);
        fd = openat(at, name, flags);
    }
    return fd;
}

namespace {

// Non-blocking, so a FIFO swapped in for a directory can never hang the run.
int dir_flags(bool follow) {
    return O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
}

// fd, when it is the directory id (by_name: a directory on id's device);
// else closes it and answers -1 with errno ESTALE, the directory changed.
int checked(int fd, const file_identity& id, bool by_name) {
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
        (by_name ? static_cast<std::uint64_t>(st.st_dev) != id.device : identity_of(st) != id)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

}  // namespace

int posix_dirs::open_checked(int at, const char* name, dir_handle dir, bool follow) {
    return checked(open_at(at, name, dir_flags(follow)), nodes_[dir].id, nodes_[dir].by_name);
}

std::vector<dir_handle> posix_dirs::chain_from_kept(dir_handle dir, int& fd) const {
    std::vector<dir_handle> chain;
    fd = -1;
    for (dir_handle at = dir; fd < 0; at = nodes_[at].parent) {
        chain.push_back(at);
        if (nodes_[at].parent == NO_PARENT) break;
        fd = kept(nodes_[at].parent);
    }
    return chain;
}

int posix_dirs::open_unkept(dir_handle dir) const {
    int fd = -1;
    std::vector<dir_handle> chain = chain_from_kept(dir, fd);
    bool owned = false;
    if (fd < 0) {
        const dir_handle root = chain.back();
        chain.pop_back();
        fd = checked(openat(AT_FDCWD, nodes_[root].name.c_str(), dir_flags(true)), nodes_[root].id,
                     nodes_[root].by_name);
        if (fd < 0) return -1;
        owned = true;
    }
    while (!chain.empty()) {
        const dir_handle next = chain.back();
        chain.pop_back();
        const int below = checked(openat(fd, nodes_[next].name.c_str(), dir_flags(false)), nodes_[next].id,
                                  nodes_[next].by_name);
        if (owned) {
            const int error = errno;
            close(fd);
            errno = error;
        }
        if (below < 0) return -1;
        fd = below;
        owned = true;
    }
    return fd;
}

std::optional<dir_handle> posix_dirs::add_root(const std::string& path) {
    const int fd =
        open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return std::nullopt;
    }
    dir_handle dir = 0;
    try {
        dir = nodes_.add({NO_PARENT, 0, identity_of(st), path, -1, 0, 0, 0});
    } catch (...) {
        close(fd);
        throw;
    }
    keep(dir, fd);
    return dir;
}

void posix_dirs::know_by_name(dir_handle dir, file_identity id) {
    nodes_[dir].id = id;
    nodes_[dir].by_name = 1;
}

dir_handle posix_dirs::adopt_child(dir_handle parent, const std::string& name, file_identity id,
                                   int fd, bool by_name) {
    dir_handle dir = 0;
    try {
        dir = nodes_.add({parent, nodes_[parent].depth + 1, id, name, -1, 0, 0, 0, by_name});
    } catch (...) {
        close(fd);
        throw;
    }
    keep(dir, fd);
    return dir;
}

std::optional<dir_handle> posix_dirs::adopt_child_in_room(dir_handle parent, const std::string& name,
                                                          file_identity id, int fd, bool by_name) {
    // Keeping fd gives no other descriptor up, and the new node is no
    // reader's yet: nothing a reader holds changes.
    if (kept_.size() >= capacity_) return std::nullopt;
    return adopt_child(parent, name, id, fd, by_name);
}

int posix_dirs::descriptor(dir_handle dir) {
    if (const int fd = kept(dir); fd >= 0) return fd;
    const int fd = climb_to(dir);
    return fd >= 0 ? fd : descend_to(dir);
}

// Back up through ".." from the directory reached last, when it lies below
// dir: after a walk has gone deep, its way back costs one open a level.
// Never to a directory known by name: ".." tells nothing of its name.
int posix_dirs::climb_to(dir_handle dir) {
    dir_handle at = last_;
    if (nodes_[at].fd < 0 || nodes_[dir].by_name) return -1;
    const std::uint32_t depth = nodes_[dir].depth;
    dir_handle up = at;
    while (nodes_[up].depth > depth) up = nodes_[up].parent;
    if (up != dir || at == dir) return -1;
    int fd = nodes_[at].fd;
    bool owned = false;
    while (at != dir) {
        at = nodes_[at].parent;
        const int next = open_checked(fd, "..", at, false);
        if (owned) close(fd);
        if (next < 0) return -1;
        fd = next;
        owned = true;
    }
    return keep(dir, fd);
}

// Down by name from the nearest kept ancestor, or from the root's path.
int posix_dirs::descend_to(dir_handle dir) {
    int fd = -1;
    std::vector<dir_handle> chain = chain_from_kept(dir, fd);
    if (fd < 0) {
        const dir_handle root = chain.back();
        chain.pop_back();
        fd = open_checked(AT_FDCWD, nodes_[root].name.c_str(), root, true);
        if (fd < 0) return -1;
        keep(root, fd);
    }
    while (!chain.empty()) {
        const dir_handle next = chain.back();
        chain.pop_back();
        fd = open_checked(fd, nodes_[next].name.c_str(), next, false);
        if (fd < 0) return -1;
        keep(next, fd);
    }
    return fd;
}

}  // namespace vemo
