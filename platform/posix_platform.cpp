#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace vemo {

namespace {

// Sets *why, when asked for, to the host's text for error.
void tell_why(std::string* why, int error) {
    if (why == nullptr) return;
    char buffer[128];
    *why = strerror_r(error, buffer, sizeof buffer);
}

// The status of the open file fd as its file system tells it now: a
// share's client answers fstat from a cache of its own, while statx told
// to sync asks the server (FUSE does).
int fresh_fstat(int fd, struct stat& st) {
    struct statx now;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &now) != 0) return -1;
    st = {};
    st.st_dev = makedev(now.stx_dev_major, now.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(now.stx_ino);
    st.st_mode = now.stx_mode;
    st.st_nlink = now.stx_nlink;
    st.st_size = static_cast<off_t>(now.stx_size);
    st.st_mtim = {static_cast<std::time_t>(now.stx_mtime.tv_sec), static_cast<long>(now.stx_mtime.tv_nsec)};
    st.st_ctim = {static_cast<std::time_t>(now.stx_ctime.tv_sec), static_cast<long>(now.stx_ctime.tv_nsec)};
    return 0;
}

// fstat, or on a share fresh_fstat.
int status_of(int fd, struct stat& st, bool fresh) { return fresh ? fresh_fstat(fd, st) : fstat(fd, &st); }

// Never through a link, and never blocking on a FIFO or device.
constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Sets *why, when asked for, to the reason a directory listed could not be
// reached again for error: a name along its way (posix_dirs' ESTALE) or its
// own that leads to another directory, a link or not a directory is a
// change, not an absence.
void tell_why_dir(std::string* why, int error) {
    if (error == ESTALE || error == ELOOP || error == ENOTDIR) {
        if (why != nullptr) *why = DIRECTORY_CHANGED;
        return;
    }
    tell_why(why, error);
}

class posix_file : public open_file {
public:
    // fresh for a file on a share, whose status is asked of the server.
    posix_file(int fd, std::int64_t size, bool fresh) : fd_(fd), size_(size), fresh_(fresh) {}
    ~posix_file() override { close(fd_); }
    posix_file(const posix_file&) = delete;
    posix_file& operator=(const posix_file&) = delete;

    std::int64_t size() override { return size_; }

    std::int64_t read(std::byte* buffer, std::size_t n) override {
        for (;;) {
            ssize_t got = ::read(fd_, buffer, n);
            if (got >= 0) return got;
            if (errno != EINTR) return -1;
        }
    }

    std::int64_t read_at(std::byte* buffer, std::size_t n, std::int64_t offset) override {
        for (;;) {
            ssize_t got = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
            if (got >= 0) return got;
            if (errno != EINTR) return -1;
        }
    }

    std::optional<file_status> status() override {
        struct stat st;
        if (status_of(fd_, st, fresh_) != 0) return std::nullopt;
        return file_status{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                           static_cast<std::int64_t>(st.st_size),
                           {nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)},
                           static_cast<std::uint32_t>(st.st_nlink),
                           S_ISREG(st.st_mode)};
    }

private:
    int fd_;
    std::int64_t size_;
    bool fresh_;
};

class posix_saved_dir : public saved_dir {
public:
    explicit posix_saved_dir(int fd) : fd_(fd) {}
    ~posix_saved_dir() override {
        if (fd_ >= 0) close(fd_);
    }
    posix_saved_dir(const posix_saved_dir&) = delete;
    posix_saved_dir& operator=(const posix_saved_dir&) = delete;
    int restore() override { return fd_ >= 0 && fchdir(fd_) == 0 ? 0 : -1; }

private:
    int fd_;
};

#ifdef O_PATH
constexpr int SEARCH_ONLY = O_PATH;  // needs no read permission
#else
constexpr int SEARCH_ONLY = O_RDONLY;
#endif

}  // namespace

bool device_seeks(const std::string& sysfs, std::uint64_t device) {
    const std::string dir = sysfs + "/dev/block/" + std::to_string(major(device)) + ":" +
                            std::to_string(minor(device));
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) return false;
    if (std::string_view(resolved).find("/virtio") != std::string_view::npos) return false;
    // A partition has no queue of its own; its disk's is one level up.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        if (std::FILE* f = std::fopen((dir + queue).c_str(), "re")) {
            const int flag = std::fgetc(f);
            std::fclose(f);
            return flag == '1';
        }
    }
    return false;
}

bool trusts_attributes(const struct statfs& fs) {
    // The file systems whose client answers status calls from a cache it
    // keeps apart from the server, or numbers a file only while it
    // remembers it: every other one is local, where the kernel holds the
    // one true record of each file.
    constexpr std::uint32_t SHARED[] = {
        0x65735546,  // FUSE (sshfs, rclone, s3fs, ...)
        0x6969,      // NFS
        0x517B,      // SMB (smbfs)
        0xFE534D42,  // SMB2
        0xFF534D42,  // CIFS
        0x01021997,  // 9p (v9fs)
        0x00C36400,  // Ceph
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x73757245,  // Coda
        0x0BD00BD0,  // Lustre
        0x47504653,  // GPFS
        0x013111A8,  // IBRIX
        0x564C,      // NCP (NetWare)
        0x7461636F,  // OCFS2
        0x01161970,  // GFS2
        0xA501FCF5,  // VirtualBox shared folders (vboxsf)
        0x786F4256,  // vboxsf, later kernels
    };
    const auto type = static_cast<std::uint32_t>(fs.f_type);
    return std::find(std::begin(SHARED), std::end(SHARED), type) == std::end(SHARED);
}

void posix_platform::learn_device(int dir_fd, std::uint64_t device) {
    const auto known = [&] {
        return std::find(devices_known_.begin(), devices_known_.end(), device) != devices_known_.end();
    };
    {
        // Nearly every directory lies on a device already learnt.
        std::shared_lock<std::shared_mutex> readers(devices_lock_);
        if (known()) return;
    }
    std::lock_guard<std::shared_mutex> hold(devices_lock_);
    if (known()) return;
    struct statfs fs;
    if (dir_fd < 0 || fstatfs(dir_fd, &fs) != 0) return;
    devices_known_.push_back(device);
    if (trusts_attributes(fs)) return;
    untrusted_devices_.push_back(device);
    any_untrusted_.store(true, std::memory_order_release);
}

bool posix_platform::attributes_trusted(std::uint64_t device) {
    if (!any_untrusted_.load(std::memory_order_acquire)) return true;
    std::shared_lock<std::shared_mutex> hold(devices_lock_);
    return std::find(untrusted_devices_.begin(), untrusted_devices_.end(), device) ==
           untrusted_devices_.end();
}

std::optional<dir_handle> posix_platform::open_root(const std::string& path, std::string* why) {
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    std::optional<dir_handle> root = dirs_.add_root(path);
    if (!root) {
        tell_why(why, errno);
        return root;
    }
    const std::uint64_t device = dirs_.identity(*root).device;
    if (device_seeks("/sys", device)) disk_seeks_ = true;
    learn_device(dirs_.descriptor(*root), device);
    if (!attributes_trusted(device)) dirs_.know_by_name(*root, root_identity_by_path(device, path));
    return root;
}

file_identity posix_platform::root_identity_by_path(std::uint64_t device, const std::string& path) {
    char canonical[PATH_MAX];
    if (realpath(path.c_str(), canonical) == nullptr) return {device, path_numbers_.unique()};
    return {device, path_numbers_.of_canonical(canonical)};
}

file_identity posix_platform::child_identity_by_path(std::uint64_t device, dir_handle parent,
                                                     const std::string& name, int fd) {
    const file_identity above = dir_identity(parent);
    if (!attributes_trusted(above.device)) return {device, path_numbers_.child(above.inode, name)};
    // The top of a share mounted within a local tree: its parent has no
    // number, so its own path, as the kernel tells it, gives it one.
    char canonical[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (realpath(self.c_str(), canonical) == nullptr) return {device, path_numbers_.unique()};
    return {device, path_numbers_.of_canonical(canonical)};
}

std::optional<dir_handle> posix_platform::enter_dir(dir_handle parent, const find_record& entry,
                                                    std::string* why) {
    // Opened beside the other threads, from this thread's own descriptor of
    // the parent. Registered beside their opens too, one registration at a
    // time, unless another directory must give its descriptor up for it.
    const int fd = open_in(parent, entry.name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        tell_why_dir(why, errno);
        return std::nullopt;
    }
    // On a share the directory may have been numbered anew since it was
    // listed: there its device, and the verified parent and name that led
    // to it, are what identify it.
    struct stat st;
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (dir) learn_device(fd, static_cast<std::uint64_t>(st.st_dev));
    const bool by_name = dir && !attributes_trusted(static_cast<std::uint64_t>(st.st_dev));
    if (!dir || static_cast<std::uint64_t>(st.st_dev) != entry.id.device ||
        (!by_name && static_cast<std::uint64_t>(st.st_ino) != entry.id.inode)) {
        // The directory listed is no longer there under its name.
        close(fd);
        if (why != nullptr) *why = DIRECTORY_CHANGED;
        return std::nullopt;
    }
    const file_identity id = by_name ? child_identity_by_path(entry.id.device, parent, entry.name, fd) : entry.id;
    {
        std::shared_lock<std::shared_mutex> readers(dirs_lock_);
        std::lock_guard<std::mutex> hold(registry_lock_);
        if (auto adopted = dirs_.adopt_child_in_room(parent, entry.name, id, fd, by_name)) return adopted;
    }
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    return dirs_.adopt_child(parent, entry.name, id, fd, by_name);
}

file_identity posix_platform::dir_identity(dir_handle dir) {
    std::shared_lock<std::shared_mutex> hold(dirs_lock_);
    return dirs_.identity(dir);
}

namespace {

std::atomic<std::uint64_t> hosts_made{0};

// Directories a thread reached that the host does not keep open, with
// descriptors of the thread's own, one a slot by handle: the next file in
// one costs one open, not a climb down from a kept ancestor. One slot for
// a thread sharing the host's table, whose spare descriptors are the
// readers'; many for a reader with a table of its own. Such a reader also
// notes the kept descriptors its table was copied with: their numbers
// stand for the same directories there for as long as it lives.
class unkept_dirs {
public:
    unkept_dirs() : slots_(1) {}
    ~unkept_dirs() { drop(); }
    unkept_dirs(const unkept_dirs&) = delete;
    unkept_dirs& operator=(const unkept_dirs&) = delete;

    // host's descriptor for dir held or noted here, or -1.
    int find(std::uint64_t host, dir_handle dir) const {
        if (host_ != host) return -1;
        const slot& s = slot_of(dir);
        if (s.dir == dir && s.fd >= 0) return s.fd;
        const auto it = std::lower_bound(kept_.begin(), kept_.end(), std::pair(dir, -1));
        return it != kept_.end() && it->first == dir ? it->second : -1;
    }
    // Holds fd for host's dir, closing what its slot held (and all that
    // was held for another host).
    void hold(std::uint64_t host, dir_handle dir, int fd) {
        take_for(host);
        if (slots_.size() < wanted_) {
            drop();
            slots_.assign(wanted_, slot{});
        }
        slot& s = slot_of(dir);
        if (s.fd >= 0) close(s.fd);
        s = {dir, fd};
    }
    // Closes all that is held.
    void drop() {
        for (slot& s : slots_) {
            if (s.fd >= 0) close(s.fd);
            s = {};
        }
    }
    // Closes all that is held for host, and forgets what was noted.
    void drop(std::uint64_t host) {
        if (host_ != host) return;
        drop();
        kept_.clear();
    }
    // Notes host's kept descriptors, as (directory, descriptor) pairs.
    void note_kept(std::uint64_t host, std::vector<std::pair<dir_handle, int>> kept) {
        take_for(host);
        std::sort(kept.begin(), kept.end());
        kept_ = std::move(kept);
    }
    std::size_t slots() const { return slots_.size(); }
    // count, a power of two, slots from the first directory held on; none
    // are made where every directory is kept.
    void widen(std::size_t count) { wanted_ = count; }

private:
    struct slot {
        dir_handle dir = 0;
        int fd = -1;
    };
    void take_for(std::uint64_t host) {
        if (host_ == host) return;
        drop(host_);
        host_ = host;
    }
    slot& slot_of(dir_handle dir) { return slots_[dir & (slots_.size() - 1)]; }
    const slot& slot_of(dir_handle dir) const { return slots_[dir & (slots_.size() - 1)]; }

    std::uint64_t host_ = 0;  // which host the slots belong to; 0 for none
    std::vector<slot> slots_;
    std::size_t wanted_ = 1;
    std::vector<std::pair<dir_handle, int>> kept_;  // noted, by directory; not closed here
};
thread_local unkept_dirs thread_unkept;

// Marks a thread given a descriptor table of its own, counted by its host
// until the thread ends.
struct own_table {
    std::atomic<unsigned>* readers = nullptr;
    ~own_table() {
        if (readers != nullptr) readers->fetch_sub(1, std::memory_order_relaxed);
    }
};
thread_local own_table thread_table;

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

}  // namespace

posix_platform::posix_platform() : serial_(++hosts_made) { learn_local_zone(); }

posix_platform::~posix_platform() {
    thread_unkept.drop(serial_);
}

int posix_platform::descriptor_beside_others(dir_handle dir) {
    int at = dirs_.kept(dir);
    if (at < 0) at = thread_unkept.find(serial_, dir);
    if (at < 0) {
        at = dirs_.open_unkept(dir);
        if (at < 0) return -1;
        thread_unkept.hold(serial_, dir, at);
    }
    return at;
}

// Calls run side by side under the shared lock, on a kept descriptor or on
// one of the thread's own; the lock alone is taken only when descriptors
// run out, to give kept ones back, and then alone is set. A descriptor the
// thread holds or noted needs no lock: no other thread closes the one, nor
// while the thread lives, in a copied table, the other.
template <typename Result, typename Use>
Result posix_platform::with_dir_descriptor(dir_handle dir, Result fail, Use use) {
    const int held = thread_unkept.find(serial_, dir);
    Result result = held >= 0 ? use(held, false) : fail;
    if (held >= 0 && (result != fail || !out_of_descriptors())) return result;
    {
        std::shared_lock<std::shared_mutex> hold(dirs_lock_);
        if (held < 0) {
            const int at = descriptor_beside_others(dir);
            result = at >= 0 ? use(at, false) : fail;
        }
        if (result == fail && out_of_descriptors() && thread_unkept.slots() > 1) {
            // A reader's own descriptors give way first.
            thread_unkept.drop();
            const int at = descriptor_beside_others(dir);
            result = at >= 0 ? use(at, false) : fail;
        }
        if (result != fail || !out_of_descriptors()) return result;
    }
    thread_unkept.drop();
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    // A reader's own table holds the kept descriptors under the numbers
    // they had when it was copied: while one lives, none is given up, lest
    // its number come to stand for another directory.
    if (own_tables_.load(std::memory_order_relaxed) > 0) {
        errno = EMFILE;
        return fail;
    }
    const int at = dirs_.descriptor(dir);
    return at < 0 ? fail : use(at, true);
}

int posix_platform::open_in(dir_handle dir, const char* name, int flags) {
    return with_dir_descriptor(dir, -1, [&](int at, bool alone) {
        return alone ? dirs_.open_at(at, name, flags) : openat(at, name, flags);
    });
}

#ifdef CLONE_FILES
namespace {

// Gives the calling thread a descriptor table of its own, a copy of the
// process's; false when refused. The ThreadSanitizer build keeps the one
// table and all else the same: that checker sees a descriptor number as
// one object process-wide, and takes the opens and closes of one number in
// the readers' several tables for races.
#ifdef VEMO_SHARED_DESCRIPTOR_TABLE
constexpr bool TABLE_COPIED = false;
bool unshare_descriptors() { return true; }
#else
constexpr bool TABLE_COPIED = true;
bool unshare_descriptors() { return unshare(CLONE_FILES) == 0; }
#endif

}  // namespace
#endif

void posix_platform::become_reader() {
#ifdef CLONE_FILES
    // Copied while no kept descriptor can change, and counted before one
    // could. Where the copy is refused the thread shares the table, as
    // before.
    std::shared_lock<std::shared_mutex> hold(dirs_lock_);
    // Nor is any directory kept meanwhile, which the copy would lack.
    std::lock_guard<std::mutex> registering(registry_lock_);
    if (thread_table.readers != nullptr || !unshare_descriptors()) return;
    own_tables_.fetch_add(1, std::memory_order_relaxed);
    thread_table.readers = &own_tables_;
    // The room the host leaves free is the reader's own now: up to half of
    // it holds directories not kept, the rest stays for the files it reads.
    std::size_t slots = 1;
    while (slots * 2 <= std::min<std::size_t>(dirs_.spare() / 2, 4096)) slots *= 2;
    thread_unkept.widen(slots);
    // The kept descriptors copied serve it without the lock from now on.
    if (TABLE_COPIED) {
        std::vector<std::pair<dir_handle, int>> kept;
        dirs_.each_kept([&](dir_handle dir, int fd) { kept.emplace_back(dir, fd); });
        thread_unkept.note_kept(serial_, std::move(kept));
    }
#endif
}

bool posix_platform::list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                              std::string* why) {
    out.clear();
    // The directory's own descriptor is listed: a stream on a second one
    // would cost four calls and an allocation a directory.
    const bool listed = with_dir_descriptor(
        dir, false, [&](int at, bool) { return list_descriptor(at, mask, out, getdents64); });
    if (!listed) tell_why_dir(why, errno);
    return listed;
}

int posix_platform::select_drive(int) { return 0; }

std::string posix_platform::current_dir() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

int posix_platform::change_dir(const std::string& path) {
    return chdir(path.c_str()) == 0 ? 0 : -1;
}

bool posix_platform::path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::optional<unsigned> posix_platform::query_status(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? MODE_DIRECTORY : 0u;
    // A dangling link is still an entry, and not a directory.
    if (lstat(path.c_str(), &st) == 0) return 0u;
    return std::nullopt;
}

std::unique_ptr<saved_dir> posix_platform::save_current_dir() {
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    return std::make_unique<posix_saved_dir>(
        dirs_.open_at(AT_FDCWD, ".", SEARCH_ONLY | O_DIRECTORY | O_CLOEXEC));
}

bool posix_platform::on_share(dir_handle dir) {
    return any_untrusted_.load(std::memory_order_acquire) && !attributes_trusted(dir_identity(dir).device);
}

std::unique_ptr<open_file> posix_platform::open_read(dir_handle dir, const char* name, std::string* why) {
    const int fd = open_in(dir, name, READ_FLAGS);
    if (fd < 0) {
        tell_why(why, errno);
        return nullptr;
    }
    const bool fresh = on_share(dir);
    struct stat st;
    const bool stated = status_of(fd, st, fresh) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        tell_why(why, !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        close(fd);
        return nullptr;
    }
    return std::make_unique<posix_file>(fd, static_cast<std::int64_t>(st.st_size), fresh);
}

std::unique_ptr<open_file> posix_platform::open_read_listed(dir_handle dir, const char* name, std::int64_t size) {
    // The status after the reads tells a file that is no longer regular;
    // O_NONBLOCK keeps a FIFO put in its place from holding the read up.
    const int fd = open_in(dir, name, READ_FLAGS);
    if (fd < 0) return nullptr;
    return std::make_unique<posix_file>(fd, size, on_share(dir));
}

int posix_platform::status_at(int dir_fd, const char* name, std::uint64_t device, struct stat& st) {
    if (attributes_trusted(device)) return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW);
    // A share's cache may still list a name the server moved away, or old
    // attributes of a file rewritten there: an open reaches the server.
    const int fd = dirs_.open_at(dir_fd, name, READ_FLAGS);
    if (fd < 0) return -1;
    const int got = fresh_fstat(fd, st);
    close(fd);
    return got;
}

bool posix_platform::is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) {
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    const int dir_fd = dirs_.descriptor(dir);
    struct stat st;
    return dir_fd >= 0 && status_at(dir_fd, listed.name.c_str(), listed.id.device, st) == 0 &&
           is_listed_file(st, listed, done, attributes_trusted(listed.id.device));
}

presence posix_platform::still_present(dir_handle dir, const find_record& listed) {
    const int fd = open_in(dir, listed.name.c_str(), READ_FLAGS);
    if (fd < 0) {
        // A link or a special file in its place fails the open too.
        const bool gone = errno == ENOENT || errno == ENOTDIR || errno == ESTALE || errno == ELOOP || errno == ENXIO;
        return gone ? presence::gone : presence::unknown;
    }
    struct stat st;
    const int got = fresh_fstat(fd, st);
    close(fd);
    if (got != 0) return presence::unknown;
    const bool same = S_ISREG(st.st_mode) && static_cast<std::int64_t>(st.st_size) == listed.size &&
                      nanoseconds_of(st.st_mtim) == listed.stamp.modified_ns &&
                      static_cast<std::uint64_t>(st.st_dev) == listed.id.device;
    return same ? presence::present : presence::gone;
}

std::uint32_t posix_platform::link_count(dir_handle dir, const char* name) {
    const std::uint64_t device = dir_identity(dir).device;
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    const int dir_fd = dirs_.descriptor(dir);
    struct stat st;
    if (dir_fd < 0 || status_at(dir_fd, name, device, st) != 0) return 0;
    return static_cast<std::uint32_t>(st.st_nlink);
}

int posix_platform::delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                                bool keep_last) {
    // The check and the delete name the entry relative to the same verified
    // directory, so no link swapped into the path can redirect the delete.
    std::lock_guard<std::shared_mutex> hold(dirs_lock_);
    const int dir_fd = dirs_.descriptor(dir);
    struct stat st;
    if (dir_fd < 0 || status_at(dir_fd, listed.name.c_str(), listed.id.device, st) != 0 ||
        !is_listed_file(st, listed, done, attributes_trusted(listed.id.device)) ||
        (keep_last && st.st_nlink <= 1)) {
        return -1;
    }
    if (unlinkat(dir_fd, listed.name.c_str(), 0) != 0) return -1;
    note_own_unlink(done, static_cast<std::uint32_t>(st.st_nlink));
    return 0;
}

unsigned posix_platform::worker_threads() {
    // A disk that seeks reads fastest one file after another.
    if (disk_seeks_) return 1;
    // Each thread reserves address space for its stack and heap: under a
    // limit on it, one thread goes furthest.
    struct rlimit space;
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) return 1;
    // The processors this process may run on, so taskset is honoured.
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) threads = static_cast<unsigned>(std::max(1, CPU_COUNT(&cpus)));
    // Readers sharing the descriptor table hold up to three descriptors at
    // once (a directory of their own, one on the way down to it, one being
    // entered). Under a limit that leaves less, fewer read: a reader refused
    // a descriptor would leave a directory out of the walk unsaid.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = files.rlim_cur > 8 ? (files.rlim_cur - 8) / 4 : 0;
        threads = static_cast<unsigned>(std::clamp<rlim_t>(room, 1, threads));
    }
    return threads;
}

std::size_t posix_platform::files_per_reader() {
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    // What worker_threads leaves aside (a few for the process, four a
    // reader for its directories) shared among readers that may share one
    // descriptor table.
    const rlim_t readers = worker_threads();
    const rlim_t aside = 8 + 4 * readers;
    const rlim_t spare = files.rlim_cur > aside ? (files.rlim_cur - aside) / readers : 0;
    return static_cast<std::size_t>(std::clamp<rlim_t>(spare, 1, SIZE_MAX));
}

std::unique_ptr<std::byte[]> posix_platform::allocate(std::size_t n) {
    if (n == 0) return nullptr;
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[n]);
}

void posix_platform::release_freed_memory() {
#ifdef __GLIBC__
    // Freed blocks stay with the arena of the thread that had them, in
    // memory the process keeps, until trimmed.
    malloc_trim(0);
#endif
}

bool posix_platform::write_out(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

bool posix_platform::out_is_terminal() { return isatty(1) == 1; }
bool posix_platform::err_is_terminal() { return isatty(2) == 1; }

namespace {

// Counts the terminal's resizes; a lock-free atomic is all a signal handler
// may touch.
std::atomic<unsigned> terminal_resizes{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

void note_terminal_resize(int) { terminal_resizes.fetch_add(1, std::memory_order_relaxed); }

// From the first question about the width on, so that runs without a
// terminal keep the signal's default; restarted calls see no change.
void watch_terminal_resizes() {
    static std::once_flag watching;
    std::call_once(watching, [] {
        struct sigaction action {};
        action.sa_handler = note_terminal_resize;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGWINCH, &action, nullptr);
    });
}

}  // namespace

unsigned posix_platform::err_terminal_width() {
    watch_terminal_resizes();
    // Asked again only after a resize, not on every redraw.
    const unsigned resizes = terminal_resizes.load(std::memory_order_relaxed);
    if (err_width_.load() == 0 || resizes != width_resizes_.exchange(resizes)) {
        struct winsize size {};
        err_width_ = ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }
    return err_width_;
}

void posix_platform::write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool posix_platform::flush_out() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

int posix_platform::read_char() {
    int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
}

void posix_platform::exit_process(int status) {
    std::fflush(stdout);
    std::exit(status & 0xFF);
}

}  // namespace vemo
