#include "platform/posix_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vemo {

namespace {

// Enough for a walk and a comparison to find their directories open, far
// below any descriptor limit a user may set.
constexpr std::size_t KEPT_DESCRIPTORS = 16;
constexpr dir_handle NO_PARENT = ~dir_handle{0};

file_identity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

posix_dirs::~posix_dirs() { close_all(); }

void posix_dirs::close_all() {
    for (const slot& s : slots_) close(s.fd);
    slots_.clear();
}

int posix_dirs::cached(dir_handle dir) {
    for (slot& s : slots_) {
        if (s.dir == dir) {
            s.used = ++clock_;
            return s.fd;
        }
    }
    return -1;
}

int posix_dirs::keep(dir_handle dir, int fd) {
    if (slots_.size() < KEPT_DESCRIPTORS) {
        slots_.push_back({dir, fd, ++clock_});
        return fd;
    }
    slot* oldest = &slots_.front();
    for (slot& s : slots_) {
        if (s.used < oldest->used) oldest = &s;
    }
    close(oldest->fd);
    *oldest = {dir, fd, ++clock_};
    return fd;
}

void posix_dirs::release_spare(int in_use) {
    std::vector<slot> still;
    for (const slot& s : slots_) {
        if (s.fd == in_use) {
            still.push_back(s);
        } else {
            close(s.fd);
        }
    }
    slots_ = std::move(still);
}

int posix_dirs::open_checked(int at, const char* name, dir_handle dir, bool follow) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = openat(at, name, flags);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        release_spare(at);
        fd = openat(at, name, flags);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || identity_of(st) != nodes_[dir].id) {
        close(fd);
        return -1;
    }
    return fd;
}

std::optional<dir_handle> posix_dirs::add_root(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return std::nullopt;
    }
    const auto dir = static_cast<dir_handle>(nodes_.size());
    nodes_.push_back({NO_PARENT, 0, identity_of(st), path});
    keep(dir, fd);
    return dir;
}

std::optional<dir_handle> posix_dirs::add_child(dir_handle parent, const std::string& name,
                                                file_identity id) {
    const int parent_fd = descriptor(parent);
    if (parent_fd < 0) return std::nullopt;
    const auto dir = static_cast<dir_handle>(nodes_.size());
    nodes_.push_back({parent, nodes_[parent].depth + 1, id, name});
    const int fd = open_checked(parent_fd, name.c_str(), dir, false);
    if (fd < 0) {
        nodes_.pop_back();
        return std::nullopt;
    }
    keep(dir, fd);
    return dir;
}

int posix_dirs::descriptor(dir_handle dir) {
    if (const int fd = cached(dir); fd >= 0) return fd;
    const int fd = climb_to(dir);
    return fd >= 0 ? fd : descend_to(dir);
}

// Back up through ".." from the nearest kept directory below dir: after a
// walk has gone deep, its way back costs one open a level.
int posix_dirs::climb_to(dir_handle dir) {
    const slot* best = nullptr;
    std::uint32_t best_steps = 0;
    for (const slot& s : slots_) {
        dir_handle up = s.dir;
        while (nodes_[up].depth > nodes_[dir].depth) up = nodes_[up].parent;
        const std::uint32_t steps = nodes_[s.dir].depth - nodes_[dir].depth;
        if (up == dir && steps > 0 && (best == nullptr || steps < best_steps)) {
            best = &s;
            best_steps = steps;
        }
    }
    if (best == nullptr) return -1;
    dir_handle at = best->dir;
    int fd = best->fd;
    bool owned = false;
    while (at != dir) {
        at = nodes_[at].parent;
        const int up = open_checked(fd, "..", at, false);
        if (owned) close(fd);
        if (up < 0) return -1;
        fd = up;
        owned = true;
    }
    return keep(dir, fd);
}

// Down by name from the nearest kept ancestor, or from the root's path.
int posix_dirs::descend_to(dir_handle dir) {
    std::vector<dir_handle> chain;
    int fd = -1;
    for (dir_handle at = dir; fd < 0; at = nodes_[at].parent) {
        chain.push_back(at);
        if (nodes_[at].parent == NO_PARENT) break;
        fd = cached(nodes_[at].parent);
    }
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
