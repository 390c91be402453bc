// The one interface between vemo and the operating system. Every part of the
// program reaches files, directories, drives and the console through the
// active `platform`; the POSIX host and the simulated DOS file system used by
// the tests implement it, and one contract suite holds both to these rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// DOS attribute bits.
inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_VOLUME = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

// DOS returns a hidden, system or directory entry, or a volume label, only
// when the mask asks for every such bit the entry carries.
inline bool passes_mask(std::uint8_t attrib, std::uint8_t mask) {
    constexpr std::uint8_t selectable = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_VOLUME | ATTR_DIRECTORY;
    return (attrib & selectable & ~mask) == 0;
}

// Status-query mode bit for a directory.
inline constexpr unsigned MODE_DIRECTORY = 0x4000;

// Which object a name refers to: equal device and inode are the same object.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// The host's own record of when a file last changed, at the host's full
// precision: equal stamps mean the file was neither rewritten nor had its
// status changed in between.
struct change_stamp {
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const change_stamp&, const change_stamp&) = default;
};

// What an open file's status tells of it now.
struct file_status {
    file_identity id;
    std::int64_t size = 0;
    change_stamp stamp;
    std::uint32_t links = 0;
    // False when the name led to something else than a regular file, which
    // open_read would have refused (see open_read_listed).
    bool regular = true;
};

// One directory entry as a directory search reports it.
struct find_record {
    std::uint8_t attrib = 0;
    std::uint16_t time = 0;  // DOS packed: hours<<11 | minutes<<5 | seconds/2
    std::uint16_t date = 0;  // DOS packed: (year-1980)<<9 | month<<5 | day
    std::int64_t size = 0;
    file_identity id;
    change_stamp stamp;
    // Names the file had when it was listed; 0 where the host's search does
    // not tell.
    std::uint32_t links = 0;
    std::string name;
};

// What this run's own deletes have done to one file so far, so that the
// checks before its next delete do not take them for someone else's change
// (removing a name moves the file's change time on).
struct own_unlinks {
    std::uint32_t names = 0;         // names of the file vemo removed
    std::uint32_t links_before = 0;  // its link count before the first
};

// Links this run has added to a file kept for others (link_over), so that
// the checks before its next link do not take them for someone else's
// change (adding a name moves the file's change time on).
struct own_links {
    std::uint32_t names = 0;         // names vemo gave the file
    std::uint32_t links_before = 0;  // its link count before the first
};

// True when now, a file's record as the host reports it now, is still the
// file listed: same identity, size, packed date and time and modification
// time, and either the same change time or, once vemo has removed some of
// its names, exactly that many links fewer. Without stable_inodes (see
// platform::attributes_trusted) the inode is not compared: only the device.
bool same_file_as_listed(const find_record& now, const find_record& listed, const own_unlinks& done,
                         bool stable_inodes);
// The same for the status of an open file, which has no packed date and
// time: equal modification times give equal ones.
bool same_status_as_listed(const file_status& now, const file_status& listed, const own_unlinks& done,
                           bool stable_inodes);
// Records in done that vemo removed a name of a file that had links_before
// names just before.
void note_own_unlink(own_unlinks& done, std::uint32_t links_before);
// The same as same_status_as_listed for a file kept for links: the same
// change time, or once vemo has linked to it, exactly that many links more.
bool same_keeper_as_listed(const file_status& now, const file_status& listed, const own_links& done,
                           bool stable_inodes);
// Records in done that vemo gave a file that had links_before names one more.
void note_own_link(own_links& done, std::uint32_t links_before);

// What link_over or share_storage did, or why it left the member as it was.
enum class action_outcome {
    done,             // the member now is a link to the keeper, or newly shares its storage
    already,          // it was one already, or shared all of it already: nothing done
    changed,          // the keeper or the member is no longer as listed
    other_device,     // the two lie on different file systems
    other_owner,      // their owner or group differ
    other_mode,       // their modes differ
    differs,          // the file system found their bytes unequal
    not_permitted,    // the file system refused the member to this user
    cannot_share,     // this file system cannot share storage between files
    not_available,    // this host has no such call
    failed,           // a call failed otherwise: why holds the host's words
};

// The words for outcome a user is told ("on another file system").
const char* outcome_text(action_outcome outcome);

struct action_result {
    action_outcome outcome = action_outcome::failed;
    std::int64_t bytes_shared = 0;  // share_storage: the bytes the call newly shared
    std::string why;                // failed: the host's words for the reason
};

// Why a directory listed could not be reached again: its name now leads to
// another directory, a link or something that is not a directory.
inline constexpr const char* DIRECTORY_CHANGED = "Directory changed while vemo ran";

// A directory reached by a walk, as the platform reaches it again: from its
// parent and checked against the identity its parent's listing reported,
// never through a path that a link could redirect. Valid for the run.
using dir_handle = std::uint32_t;

// A file open for reading; closed when destroyed.
class open_file {
public:
    virtual ~open_file() = default;
    // Size in bytes from the open file's status.
    virtual std::int64_t size() = 0;
    // Reads up to n raw bytes: the count read, 0 at the end, -1 on error.
    virtual std::int64_t read(std::byte* buffer, std::size_t n) = 0;
    // Reads up to n raw bytes from offset, wherever earlier reads left off:
    // the count read, 0 at or past the end, -1 on error.
    virtual std::int64_t read_at(std::byte* buffer, std::size_t n, std::int64_t offset) = 0;
    // The open file's identity, size and change stamp as they are now, at
    // the host's full precision; nullopt when they cannot be had.
    virtual std::optional<file_status> status() = 0;
};

// Keeps a current directory so that it can be made current again even when
// its path no longer leads there.
class saved_dir {
public:
    virtual ~saved_dir() = default;
    // Makes the saved directory current again: 0, or -1 on failure.
    virtual int restore() = 0;
};

// Whether a listed file is still there, as its file system tells it now.
enum class presence {
    present,  // the listed file, as far as an open and its status tell
    gone,     // no longer there, or something else than the file listed
    unknown,  // not to be told (no permission, no descriptor to spare)
};

// Threads: open_root, enter_dir, dir_identity, list_dir, open_read,
// is_unchanged, still_present, attributes_trusted, allocate, write_err and err_terminal_width may be called from
// several threads at once (an open_file by one thread at a time); every other call comes from
// the main thread alone, while no other call is running.
class platform {
public:
    virtual ~platform() = default;

    // Directory separator of this platform's paths.
    virtual char separator() const = 0;
    // True where paths may begin with a drive letter and colon.
    virtual bool has_drive_letters() const = 0;

    // open_root, enter_dir and list_dir, when they fail and why is given,
    // set *why to the host's own words for the reason ("Permission
    // denied"), no final period or line end: what the user is told of a
    // directory that could not be read. A directory listed whose name
    // now leads to something else is DIRECTORY_CHANGED.

    // The directory path names, as the root of a walk (links in path itself
    // are followed: the user named it). Nullopt when it cannot be opened.
    virtual std::optional<dir_handle> open_root(const std::string& path,
                                                std::string* why = nullptr) = 0;
    // The subdirectory of parent that parent's listing reported as entry.
    // Nullopt when the name no longer leads to that same directory (it was
    // replaced by a link or another directory) or it cannot be opened.
    virtual std::optional<dir_handle> enter_dir(dir_handle parent, const find_record& entry,
                                                std::string* why = nullptr) = 0;
    // Identity of a walked directory: the listing's where inode numbers
    // last the run; on a device whose attributes are not trusted, its
    // device and a number for its canonical path, so that one directory
    // reached by two paths, or renumbered, is still known as one.
    virtual file_identity dir_identity(dir_handle dir) = 0;
    // Directory search of dir: every entry that passes mask (hidden, system
    // and directory entries only when their bits are in the mask), in the
    // host's order, "." and ".." included where the host's search returns
    // them (the POSIX host leaves them out). The
    // directory is read to its end before this returns, so no search stands
    // while another runs. False when it cannot be read to its end (then out
    // is empty: a listing cut short is no listing).
    virtual bool list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                          std::string* why = nullptr) = 0;

    // Selects drive (0 = A); answers the number of drive letters. A drive
    // that does not exist leaves the current drive unchanged.
    virtual int select_drive(int drive) = 0;
    // Full path of the current drive's current directory: no trailing
    // separator except for a root.
    virtual std::string current_dir() = 0;
    // Changes the current directory (a leading drive sets that drive's
    // current directory only): 0, or -1 when path cannot be entered.
    virtual int change_dir(const std::string& path) = 0;
    // The drive (0 = A) whose current directory change_dir(path) would set,
    // or -1 for none. DOS reads it from a leading letter and colon; a host
    // whose paths name a drive in other ways too says so here.
    virtual int drive_named_by(const std::string& path) {
        if (!has_drive_letters() || path.size() < 2 || path[1] != ':') return -1;
        const char letter = path[0];
        return (letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter) - 'a';
    }

    // Existence query: true when path names an existing file or directory.
    virtual bool path_exists(const std::string& path) = 0;
    // Status query: the mode word (MODE_DIRECTORY for a directory), or
    // nullopt when the query fails (it does for a drive's root).
    virtual std::optional<unsigned> query_status(const std::string& path) = 0;
    // Keeps the current directory (of the current drive) for restore().
    virtual std::unique_ptr<saved_dir> save_current_dir() = 0;

    // Opens the regular file name of dir for reading; null on failure, with
    // *why, when asked for, set as open_root sets it.
    virtual std::unique_ptr<open_file> open_read(dir_handle dir, const char* name, std::string* why = nullptr) = 0;
    // Opens name of dir, which the walk listed as a regular file of size
    // bytes, for reading: a host may then spare asking its status, size()
    // answering size and status() telling after the reads whether it was a
    // regular file at all (a file that is not is one open_read refuses).
    virtual std::unique_ptr<open_file> open_read_listed(dir_handle dir, const char* name, std::int64_t size) {
        static_cast<void>(size);
        return open_read(dir, name);
    }
    // True while name in dir is still the file listed (same_file_as_listed,
    // given what vemo's own deletes did to it), still a regular file, and not
    // read-only. On a device whose attributes are not trusted the file
    // itself is asked, past the cache.
    virtual bool is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) = 0;
    // Whether name in dir, listed as listed, still opens as that file: gone
    // when the name leads nowhere now, or to what is not a regular file of
    // the size, modification time and device listed. Asked of the file
    // itself, past any cache of its attributes, so that on a share a name
    // the cache still lists after the server moved the file away is gone.
    virtual presence still_present(dir_handle dir, const find_record& listed) {
        static_cast<void>(dir);
        static_cast<void>(listed);
        return presence::present;
    }
    // How many names the file name of dir has now, from its status (a link
    // is not followed); 0 when that cannot be told. For a report that
    // gives the count, of a file listed with more than one name.
    virtual std::uint32_t link_count(dir_handle dir, const char* name) {
        const std::unique_ptr<open_file> file = open_read(dir, name);
        const std::optional<file_status> status = file ? file->status() : std::nullopt;
        return status ? status->links : 0;
    }
    // Deletes listed.name from dir, but only while is_unchanged holds and,
    // with keep_last, while the file has another name: 0 with done updated,
    // or -1 on failure (changed, read-only, vanished, not a file, the last
    // name).
    virtual int delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                            bool keep_last) = 0;
    // Replaces member, listed in member_dir, by a further name of keeper,
    // listed in keeper_dir, while both are still as listed (keeper_done and
    // member_done holding what this run's links and deletes did to them),
    // on one device, with one owner, group and mode. The member's name is
    // never missing: the new name is made under a temporary one beside it and
    // renamed over it, and any failure leaves the member as it was. Never a
    // symbolic link or a copy instead. done updates keeper_done.
    virtual action_result link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                                    dir_handle member_dir, const find_record& member,
                                    const own_unlinks& member_done) {
        static_cast<void>(keeper_dir);
        static_cast<void>(keeper);
        static_cast<void>(keeper_done);
        static_cast<void>(member_dir);
        static_cast<void>(member);
        static_cast<void>(member_done);
        return {action_outcome::not_available, 0, {}};
    }
    // Makes member share keeper's storage through the file system's own
    // compare-and-share, which shares only bytes it finds equal under its
    // lock, while both are still as listed: never a copy or a clone that
    // would not compare. bytes_shared counts the bytes newly shared; already
    // when every byte was shared before; cannot_share where the file system
    // cannot.
    virtual action_result share_storage(dir_handle keeper_dir, const find_record& keeper, dir_handle member_dir,
                                        const find_record& member) {
        static_cast<void>(keeper_dir);
        static_cast<void>(keeper);
        static_cast<void>(member_dir);
        static_cast<void>(member);
        return {action_outcome::not_available, 0, {}};
    }
    // False when device, one a walk has entered, is a share (FUSE, NFS,
    // SMB, 9p and the like): its client may answer a status call from a
    // cache and give a file or directory another inode number while the
    // run goes on, so that only an open or a read tells the file as it is.
    // There a file is known by its device, size and stamps alone.
    virtual bool attributes_trusted(std::uint64_t device) {
        static_cast<void>(device);
        return true;
    }
    // How many threads may read the file system at once to good effect.
    virtual unsigned worker_threads() = 0;
    // How many files each of worker_threads() readers may hold open at
    // once, beside the directories it reaches them through, and still
    // leave every other open room: at least 1.
    virtual std::size_t files_per_reader() { return SIZE_MAX; }
    // Called first on each helper thread of a phase in which every thread,
    // the caller's too, only opens and reads files, the helper ending with
    // the phase. A host may give such a thread what it needs for that alone:
    // the POSIX host, a descriptor table whose opens and closes contend with
    // no other thread's.
    virtual void become_reader() {}
    // A buffer of n bytes, or null when memory does not suffice; a request for
    // 0 bytes yields no buffer.
    virtual std::unique_ptr<std::byte[]> allocate(std::size_t n) = 0;
    // Hands memory the program has freed back to the system, where the host
    // keeps it for the program's reuse; nothing where it does not.
    virtual void release_freed_memory() {}

    // True where names come from UTF-16 (carried as WTF-8, see utf8.h),
    // false where they are bytes.
    virtual bool utf16_names() const { return false; }

    // Console. Standard output is buffered, standard error is not; line
    // ends are written as '\n' and translated as the platform requires.
    // Writes to standard output and its flush answer false when the text
    // could not be delivered (a full disk, a closed pipe or descriptor).
    virtual bool write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    // True when standard output, or standard error, is a terminal someone
    // watches.
    virtual bool out_is_terminal() = 0;
    virtual bool err_is_terminal() = 0;
    // Columns of that terminal as it is now, after any resize (80 where it
    // does not tell).
    virtual unsigned err_terminal_width() = 0;
    virtual bool flush_out() = 0;
    // One character of standard input, or -1 at its end.
    virtual int read_char() = 0;
    // Ends the process with status (-1 is 255 to the shell).
    [[noreturn]] virtual void exit_process(int status) = 0;
};

// The active platform, installed once by main or by a test.
platform& sys();
void set_platform(platform& p);

}  // namespace vemo
