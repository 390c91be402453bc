// Making a duplicate one file with the file kept on the POSIX host: as a
// further name of it (link_over), or sharing its storage through the file
// system's compare-and-share (share_storage). Every name is reached relative
// to a verified directory descriptor and both files are checked against the
// listing first; a failure leaves the duplicate as it was.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "platform/posix_platform.h"

namespace vemo {

namespace {

class owned_fd {
public:
    explicit owned_fd(int fd) : fd_(fd) {}
    ~owned_fd() {
        if (fd_ >= 0) close(fd_);
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Never through a link, and never blocking on a FIFO or device.
constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

action_result answer(action_outcome outcome, std::int64_t bytes = 0) { return {outcome, bytes, {}}; }

action_result failure(int error, std::int64_t bytes = 0) {
    char buffer[128];
    return {action_outcome::failed, bytes, strerror_r(error, buffer, sizeof buffer)};
}

bool same_object(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when st is still the keeper listed, given the links this run gave it.
bool is_listed_keeper(const struct stat& st, const find_record& listed, const own_links& done, bool stable_inodes) {
    find_record now;
    fill_record(now, listed.name.c_str(), st);
    return S_ISREG(st.st_mode) && now.date == listed.date && now.time == listed.time &&
           same_keeper_as_listed({now.id, now.size, now.stamp, now.links},
                                 {listed.id, listed.size, listed.stamp, listed.links}, done, stable_inodes);
}

// Why two files of these statuses may not become one name's file: a link
// would give the member's other readers the keeper's owner and mode.
std::optional<action_outcome> link_refusal(const struct stat& keeper, const struct stat& member) {
    if (keeper.st_dev != member.st_dev) return action_outcome::other_device;
    if (keeper.st_uid != member.st_uid || keeper.st_gid != member.st_gid) return action_outcome::other_owner;
    if (keeper.st_mode != member.st_mode) return action_outcome::other_mode;
    return std::nullopt;
}

// A temporary name in the member's directory, one per try.
std::string temporary_name(unsigned attempt) {
    return ".vemo-link." + std::to_string(getpid()) + "." + std::to_string(attempt);
}

// Removes the temporary name at dir_fd while it is still the keeper's.
void remove_temporary(int dir_fd, const std::string& name, const struct stat& keeper) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_object(st, keeper)) {
        unlinkat(dir_fd, name.c_str(), 0);
    }
}

action_result link_error(int error) {
    if (error == EXDEV) return answer(action_outcome::other_device);
    if (error == EPERM || error == EACCES) return answer(action_outcome::not_permitted);
    return failure(error);
}

#ifdef FIDEDUPERANGE

struct extent {
    std::uint64_t logical = 0;
    std::uint64_t physical = 0;
    std::uint64_t length = 0;
    bool shared = false;
    friend bool operator==(const extent& a, const extent& b) {
        return a.logical == b.logical && a.physical == b.physical && a.length == b.length;
    }
};

// The extents of the file fd from FIEMAP, adjacent ones joined; nullopt
// when it cannot be told where each lies.
std::optional<std::vector<extent>> extents_of(int fd) {
    constexpr unsigned batch = 128;
    std::vector<std::uint64_t> words((sizeof(fiemap) + batch * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
    auto* map = reinterpret_cast<fiemap*>(words.data());
    std::vector<extent> out;
    std::uint64_t start = 0;
    for (;;) {
        std::memset(map, 0, sizeof(fiemap));
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = batch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return std::nullopt;
        if (map->fm_mapped_extents == 0) return out;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE)) {
                return std::nullopt;
            }
            const bool shared = (e.fe_flags & FIEMAP_EXTENT_SHARED) != 0;
            if (!out.empty() && out.back().shared == shared && out.back().logical + out.back().length == e.fe_logical &&
                out.back().physical + out.back().length == e.fe_physical) {
                out.back().length += e.fe_length;
            } else {
                out.push_back({e.fe_logical, e.fe_physical, e.fe_length, shared});
            }
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return out;
        }
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        start = last.fe_logical + last.fe_length;
    }
}

// True when every extent of member is shared and lies where keeper's do.
bool shares_all(int keeper, int member) {
    const auto kept = extents_of(keeper);
    const auto other = extents_of(member);
    if (!kept || !other || other->empty()) return false;
    for (const extent& e : *other) {
        if (!e.shared) return false;
    }
    return *kept == *other;
}

action_result share_error(int error, std::int64_t bytes) {
    if (error == EOPNOTSUPP || error == EINVAL || error == ENOTTY || error == ENOSYS) {
        return answer(action_outcome::cannot_share, bytes);
    }
    if (error == EXDEV) return answer(action_outcome::other_device, bytes);
    if (error == EPERM || error == EACCES) return answer(action_outcome::not_permitted, bytes);
    return failure(error, bytes);
}

// Compare-and-share of size bytes of keeper into member, call after call
// until all are done, each call's own status read: the ioctl succeeds even
// where the destination was refused.
action_result dedupe_all(int keeper, int member, std::int64_t size) {
    std::vector<std::uint64_t> words((sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)) /
                                         sizeof(std::uint64_t) +
                                     1);
    auto* range = reinterpret_cast<file_dedupe_range*>(words.data());
    std::int64_t shared = 0;
    while (shared < size) {
        std::memset(range, 0, sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info));
        range->src_offset = static_cast<std::uint64_t>(shared);
        range->src_length = static_cast<std::uint64_t>(size - shared);
        range->dest_count = 1;
        range->info[0].dest_fd = member;
        range->info[0].dest_offset = static_cast<std::uint64_t>(shared);
        if (ioctl(keeper, FIDEDUPERANGE, range) != 0) return share_error(errno, shared);
        const file_dedupe_range_info& info = range->info[0];
        if (info.status < 0) return share_error(-info.status, shared);
        if (info.status == FILE_DEDUPE_RANGE_DIFFERS) return answer(action_outcome::differs, shared);
        if (info.bytes_deduped == 0) return {action_outcome::failed, shared, "the file system shared no bytes"};
        shared += static_cast<std::int64_t>(info.bytes_deduped);
    }
    return answer(action_outcome::done, shared);
}

#endif

}  // namespace

action_result posix_platform::link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                                        dir_handle member_dir, const find_record& member,
                                        const own_unlinks& member_done) {
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    // A share may number a file anew: a link made there cannot be told
    // from another file.
    if (!attributes_trusted(keeper.id.device) || !attributes_trusted(member.id.device)) {
        return answer(action_outcome::not_available);
    }
    // Each of the kept descriptors lasts only until the next is asked for.
    const owned_fd keeper_at(fcntl(dirs_.descriptor(keeper_dir), F_DUPFD_CLOEXEC, 0));
    const owned_fd member_at(fcntl(dirs_.descriptor(member_dir), F_DUPFD_CLOEXEC, 0));
    struct stat kept;
    struct stat other;
    if (keeper_at.get() < 0 || member_at.get() < 0 ||
        fstatat(keeper_at.get(), keeper.name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_listed_keeper(kept, keeper, keeper_done, true) ||
        fstatat(member_at.get(), member.name.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) {
        return answer(action_outcome::changed);
    }
    if (same_object(kept, other)) return answer(action_outcome::already);
    if (!is_listed_file(other, member, member_done, true)) return answer(action_outcome::changed);
    if (const auto refused = link_refusal(kept, other)) return answer(*refused);

    std::string temporary;
    for (unsigned attempt = 0;; ++attempt) {
        temporary = temporary_name(attempt);
        if (linkat(keeper_at.get(), keeper.name.c_str(), member_at.get(), temporary.c_str(), 0) == 0) break;
        if (errno != EEXIST || attempt == 100) return link_error(errno);
    }
    if (link_made_action_) std::exchange(link_made_action_, {})();
    // The keeper's name may have been swapped since it was checked, and the
    // member changed while the link was made.
    struct stat made;
    struct stat now;
    if (fstatat(member_at.get(), temporary.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 || !same_object(made, kept) ||
        fstatat(member_at.get(), member.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !is_listed_file(now, member, member_done, true)) {
        remove_temporary(member_at.get(), temporary, kept);
        return answer(action_outcome::changed);
    }
    if (renameat(member_at.get(), temporary.c_str(), member_at.get(), member.name.c_str()) != 0) {
        const int error = errno;
        remove_temporary(member_at.get(), temporary, kept);
        return failure(error);
    }
    // A rename between two names of one file leaves both.
    remove_temporary(member_at.get(), temporary, kept);
    note_own_link(keeper_done, static_cast<std::uint32_t>(kept.st_nlink));
    return answer(action_outcome::done);
}

action_result posix_platform::share_storage(dir_handle keeper_dir, const find_record& keeper, dir_handle member_dir,
                                            const find_record& member) {
#ifdef FIDEDUPERANGE
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    const owned_fd keeper_at(fcntl(dirs_.descriptor(keeper_dir), F_DUPFD_CLOEXEC, 0));
    const owned_fd member_at(fcntl(dirs_.descriptor(member_dir), F_DUPFD_CLOEXEC, 0));
    if (keeper_at.get() < 0 || member_at.get() < 0) return answer(action_outcome::changed);
    // Read-only serves for both: the kernel lets the member's owner share
    // into a file open for reading.
    const owned_fd kept(dirs_.open_at(keeper_at.get(), keeper.name.c_str(), READ_FLAGS));
    const owned_fd other(dirs_.open_at(member_at.get(), member.name.c_str(), READ_FLAGS));
    struct stat ks;
    struct stat ms;
    find_record now;
    if (kept.get() < 0 || other.get() < 0 || fstat(kept.get(), &ks) != 0 || fstat(other.get(), &ms) != 0) {
        return answer(action_outcome::changed);
    }
    fill_record(now, keeper.name.c_str(), ks);
    const bool stable = attributes_trusted(keeper.id.device);
    if (!S_ISREG(ks.st_mode) || !same_file_as_listed(now, keeper, {}, stable) ||
        !is_listed_file(ms, member, {}, attributes_trusted(member.id.device))) {
        return answer(action_outcome::changed);
    }
    if (ks.st_dev != ms.st_dev) return answer(action_outcome::other_device);
    if (same_object(ks, ms)) return answer(action_outcome::already);
    if (ks.st_size != ms.st_size) return answer(action_outcome::differs);
    if (ks.st_size == 0 || shares_all(kept.get(), other.get())) return answer(action_outcome::already);
    return dedupe_all(kept.get(), other.get(), static_cast<std::int64_t>(ks.st_size));
#else
    return platform::share_storage(keeper_dir, keeper, member_dir, member);
#endif
}

}  // namespace vemo
