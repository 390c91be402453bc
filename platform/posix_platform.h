// The POSIX host: native '/' paths, no drive letters, attributes from lstat
// (links are never followed), modification times as DOS packed local time,
// and files reached only relative to a verified directory descriptor.
//
// Why a descriptor always names the directory it is used for. A directory
// is reached by one of three kinds of descriptor:
// - one posix_dirs keeps, shared by every thread: checked against the
//   listing when opened, and given up only under dirs_lock_ held alone,
//   when no other call can be using it;
// - one of the calling thread's own for a directory not kept (the
//   thread-held cache in posix_platform.cpp), opened down from a kept
//   ancestor with every level checked, and closed by that thread alone;
// - on a reader's thread with a descriptor table of its own
//   (become_reader), a kept one under the number it had when the table was
//   copied: while any such table lives, no kept descriptor is given up, so
//   that no copied number comes to stand for another directory.
// A call that finds the process out of descriptors gives up the thread's
// own first, then kept ones under the lock alone. The ThreadSanitizer
// build (VEMO_SHARED_DESCRIPTOR_TABLE) keeps every thread on one table, so
// that the checker sees every open and close.
#pragma once

#include <sys/statfs.h>
#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_dirs.h"
#include "platform/posix_listing.h"
#include "platform/posix_path_numbers.h"
#include "platform/posix_time.h"

namespace vemo {

class posix_platform : public platform {
public:
    posix_platform();
    ~posix_platform() override;
    posix_platform(const posix_platform&) = delete;
    posix_platform& operator=(const posix_platform&) = delete;

    char separator() const override { return '/'; }
    bool has_drive_letters() const override { return false; }
    std::optional<dir_handle> open_root(const std::string& path,
                                        std::string* why = nullptr) override;
    std::optional<dir_handle> enter_dir(dir_handle parent, const find_record& entry,
                                        std::string* why = nullptr) override;
    file_identity dir_identity(dir_handle dir) override;
    bool list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                  std::string* why = nullptr) override;
    int select_drive(int drive) override;
    std::string current_dir() override;
    int change_dir(const std::string& path) override;
    bool path_exists(const std::string& path) override;
    std::optional<unsigned> query_status(const std::string& path) override;
    std::unique_ptr<saved_dir> save_current_dir() override;
    std::unique_ptr<open_file> open_read(dir_handle dir, const char* name, std::string* why = nullptr) override;
    std::unique_ptr<open_file> open_read_listed(dir_handle dir, const char* name, std::int64_t size) override;
    bool is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) override;
    int delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                    bool keep_last) override;
    presence still_present(dir_handle dir, const find_record& listed) override;
    action_result link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                            dir_handle member_dir, const find_record& member,
                            const own_unlinks& member_done) override;
    action_result share_storage(dir_handle keeper_dir, const find_record& keeper, dir_handle member_dir,
                                const find_record& member) override;
    // Runs action once, the next time link_over has made its temporary name
    // and not yet renamed it over the member: a seam for tests of a change
    // in between.
    void on_link_made(std::function<void()> action) { link_made_action_ = std::move(action); }
    std::uint32_t link_count(dir_handle dir, const char* name) override;
    bool attributes_trusted(std::uint64_t device) override;
    unsigned worker_threads() override;
    std::size_t files_per_reader() override;
    void become_reader() override;
    std::unique_ptr<std::byte[]> allocate(std::size_t n) override;
    void release_freed_memory() override;
    bool write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    bool out_is_terminal() override;
    bool err_is_terminal() override;
    unsigned err_terminal_width() override;
    bool flush_out() override;
    int read_char() override;
    [[noreturn]] void exit_process(int status) override;

private:
    // name in dir opened with flags, the descriptor the caller's own.
    int open_in(dir_handle dir, const char* name, int flags);
    // use(at, alone) with a descriptor at for dir, valid until use returns;
    // fail when none can be had. See the definition for the locks.
    template <typename Result, typename Use>
    Result with_dir_descriptor(dir_handle dir, Result fail, Use use);
    // Under the shared lock: a kept descriptor for dir or one of the
    // thread's own; -1 with errno set on failure.
    int descriptor_beside_others(dir_handle dir);
    // The status of name in dir_fd, listed on device, into st: from lstat
    // where the device's attributes are trusted, else from the file opened
    // afresh (see fresh_fstat). Under dirs_lock_ alone; 0 or -1.
    int status_at(int dir_fd, const char* name, std::uint64_t device, struct stat& st);
    // True when dir lies on a device whose attributes are not trusted.
    bool on_share(dir_handle dir);
    // Learns, the first time a walk reaches device, whether its file system
    // is a share, from the directory dir_fd on it: one query a device.
    void learn_device(int dir_fd, std::uint64_t device);
    // The identity of the directory fd on an untrusted device, path (a
    // root's) or name in parent having led to it: known by its canonical
    // path (path_numbers), not its inode.
    file_identity root_identity_by_path(std::uint64_t device, const std::string& path);
    file_identity child_identity_by_path(std::uint64_t device, dir_handle parent, const std::string& name,
                                         int fd);

    std::uint64_t serial_;  // tells this host's thread-held descriptors from others'
    std::shared_mutex dirs_lock_;  // the kept descriptors are shared by every thread
    std::mutex registry_lock_;     // one registration at a time under the shared lock
    std::atomic<bool> disk_seeks_{false};  // a root lies on a rotational disk
    std::atomic<unsigned> own_tables_{0};  // readers' threads with descriptor tables of their own
    std::shared_mutex devices_lock_;
    std::vector<std::uint64_t> devices_known_;        // every device learnt
    std::vector<std::uint64_t> untrusted_devices_;  // those of shares (trusts_attributes)
    std::atomic<bool> any_untrusted_{false};       // spares the lock while none is
    posix_dirs dirs_;
    path_numbers path_numbers_;  // directories on untrusted devices
    std::atomic<unsigned> err_width_{0};       // 0 until first asked
    std::atomic<unsigned> width_resizes_{0};   // the resizes err_width_ has seen
    std::function<void()> link_made_action_;
};

// True when device, by the block device list under sysfs (normally
// "/sys"), is a rotational disk. A virtio disk reports itself rotational
// whatever backs it, and parallel reads from one have proved faster, so it
// counts as one that does not seek; a device sysfs does not list (a network
// or memory file system) does not either.
bool device_seeks(const std::string& sysfs, std::uint64_t device);

// True when fs, a file system's statfs, is a local one, whose status
// calls tell the file as it is now and whose inode numbers last the run.
// False for a share (FUSE, NFS, SMB/CIFS, 9p, cluster and network file
// systems): its client may answer status calls from a cache and number a
// file anew once it has forgotten it, so only an open or a read reaches
// the file itself. The one list of such file systems.
bool trusts_attributes(const struct statfs& fs);


}  // namespace vemo
