// A simulated DOS machine for the tests: drives, directories and files held
// in memory, a console that records what the program writes, and switches
// that make chosen operations fail.
//
// Paths are DOS paths in any case: "C:\DOCS\A.TXT", "D:SUB" (against D's
// current directory), "\DOCS" (the current drive's root), "SUB", "..", ".".
// Names are 8.3 (base of 1-8, optional extension of 1-3 characters, DOS's
// character set) and are upper-cased. A path with an invalid name, a doubled
// or trailing backslash (a root's excepted) or ".." above a root names
// nothing; the builder throws std::invalid_argument for it instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vemo {

// Thrown by dos_sim::exit_process so a test can see how a run ended.
struct simulated_exit {
    int status;
};

// DOS packed date and time words; seconds are rounded down to even.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>(hour << 11 | minute << 5 | second / 2);
}

class dos_sim : public platform {
public:
    // Calls the simulation records, oldest first. Paths are in their full
    // upper-case form ("C:\DOCS\A.TXT") when they name a place, else as given.
    struct open_call {
        std::string path;
        bool opened;
    };
    struct read_call {
        std::string path;
        std::size_t requested;
        std::int64_t result;
    };
    struct delete_call {
        std::string path;
        int result;
    };
    struct allocation_call {
        std::size_t size;
        bool granted;
    };

    static constexpr std::uint16_t default_date = dos_date(1992, 5, 17);
    static constexpr std::uint16_t default_time = dos_time(12, 0, 0);

    // Drives A: to last_drive, each with an empty root; C: (or A: when there
    // is no C:) is current; every current directory is its drive's root.
    explicit dos_sim(char last_drive = 'C');
    ~dos_sim() override;

    // --- console as recorded ------------------------------------------------
    // Standard output and error as a DOS console receives them: every '\n'
    // the program writes arrives as "\r\n".
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // The same text with "\r\n" back to "\n", for readable expectations.
    std::string out_text() const;
    std::string err_text() const;
    // Both streams in the order they were written, as one console shows
    // them, "\r\n" back to "\n".
    std::string merged_text() const;
    void clear_output();
    // Text that standard input will deliver; -1 follows its end.
    void set_input(std::string text);
    // Runs action once, just before standard input is next read: the moment
    // to change files behind the program's back while it waits for an answer.
    void on_input(std::function<void()> action);
    // Runs action once, just after the directory path has been listed: the
    // moment to change the tree between two listings of one walk.
    void on_list(const std::string& path, std::function<void()> action);
    // Runs action once, just after the next delete that succeeds.
    void on_delete(std::function<void()> action);
    // Runs action once, just before a read of a file opened as path that
    // starts at or past after bytes: the moment to change the tree between
    // two rounds of a comparison.
    void on_read(const std::string& path, std::int64_t after, std::function<void()> action);

    // --- building the file system (absolute paths) ---------------------------
    // A directory (ATTR_DIRECTORY is always added to attrib). Missing parents
    // are made as plain directories; throws when path exists.
    void add_dir(const std::string& path, std::uint16_t date = default_date,
                 std::uint16_t time = default_time, std::uint8_t attrib = ATTR_DIRECTORY);
    // A file holding contents byte for byte; parents as for add_dir.
    void add_file(const std::string& path, std::string contents = {},
                  std::uint16_t date = default_date, std::uint16_t time = default_time,
                  std::uint8_t attrib = ATTR_ARCHIVE);
    // A file of size zero bytes that are never stored: for sizes past 4 GiB.
    void add_sized_file(const std::string& path, std::int64_t size,
                        std::uint16_t date = default_date, std::uint16_t time = default_time,
                        std::uint8_t attrib = ATTR_ARCHIVE);
    // A new entry path for the existing directory target itself (same
    // identity, same entries), as a bind mount or SUBST would give.
    void add_alias(const std::string& path, const std::string& target);
    // A further name path for the existing file target (a hard link): one
    // identity, one set of bytes, a link more.
    void add_link(const std::string& path, const std::string& target);
    // The drive's volume label (1-11 characters), an entry of its root with
    // ATTR_VOLUME; searches show it in 8.3 form ("BACKUPDISK1" as "BACKUPDI.SK1").
    void set_volume_label(char drive, const std::string& label);
    // The letter still counts in select_drive's answer, but the drive is
    // gone; the current drive cannot be removed.
    void remove_drive(char drive);
    // Makes path's drive current and path that drive's current directory.
    void set_current_dir(const std::string& path);

    // --- changing and inspecting files behind the program's back -----------
    // Removes a file or a whole directory whatever its attributes.
    // Every removal of a name moves its file's change time on, as a host's does.
    void remove(const std::string& path);
    // Renames a file or directory to the new path, as one move on a host.
    void move(const std::string& from, const std::string& to);
    void set_attrib(const std::string& path, std::uint8_t attrib);
    // New contents (and size) for the same file, identity unchanged.
    void set_contents(const std::string& path, std::string contents);
    void set_timestamp(const std::string& path, std::uint16_t date, std::uint16_t time);
    // The device a file's listing names, as if it lay on a file system of its own.
    void set_device(const std::string& path, std::uint64_t device);
    // The directory path and everything below it on a file system of its
    // own, device, as a mount there gives: each numbered anew on it.
    void mount_device(const std::string& path, std::uint64_t device);
    // Files on device may be given other inode numbers during the run, as
    // on a file system that numbers files only while it remembers them.
    void set_untrusted_device(std::uint64_t device);
    // Exchanges the files named a and b (each renamed into the other's
    // place) as a share's server does behind its client: no change stamp
    // moves on, the client having none but the server's times.
    void exchange_unseen(const std::string& a, const std::string& b);
    // Gives the file path another inode number, nothing else changing: the
    // file system forgot it and numbered it anew. A directory is renumbered
    // only on an untrusted device; there it is known by its path.
    void renumber(const std::string& path);
    // Rewrites a file in place, leaving its bytes, size, date and time as
    // they were: only its change stamp moves on.
    void touch(const std::string& path);
    // A share's cache, for files on a device set_untrusted_device named:
    // the server moves or rewrites a file while directory searches and
    // status queries still answer what the client cached before (the old
    // name, or the old size and stamps), and only opens and reads, and the
    // checks a host makes through a fresh open, see the file as it is.
    // move_behind_cache gives the file at its new name another inode
    // number, as such a client numbers a name it has not seen.
    void move_behind_cache(const std::string& from, const std::string& to);
    // What a rewrite behind the cache leaves of the file's times: both
    // moved on; the date, time and modification time set back (its change
    // time moved on); or all of them set back, as on a share that tells no
    // change time of its own.
    enum class times_after { moved, modified_restored, all_restored };
    void rewrite_behind_cache(const std::string& path, std::string contents, times_after times);
    // True when path names a file or directory (never a volume label).
    bool exists(const std::string& path) const;
    // The (device, inode) a listing of path's directory gives it.
    file_identity identity(const std::string& path) const;
    // The stored bytes of a file; throws when path is not one.
    std::string contents(const std::string& path) const;

    // --- faults -----------------------------------------------------------
    // Every open_read of path fails.
    void fail_open(const std::string& path);
    // The n-th open_read from now (1 = the next) fails.
    void fail_open_number(int n);
    // Reads of path return -1 once after bytes have been delivered.
    void fail_reads(const std::string& path, std::int64_t after = 0);
    // path delivers only its first after bytes, then 0, whatever its size.
    void end_reads(const std::string& path, std::int64_t after);
    // The next file opened as path is rewritten in place once after bytes
    // have been delivered from it: before the read that would pass them it
    // takes contents (and their size), and its stamp moves on.
    void change_during_read(const std::string& path, std::int64_t after, std::string contents);
    // Each read of path delivers at most most bytes.
    void limit_reads(const std::string& path, std::size_t most);
    // The n-th allocate from now (1 = the next) fails.
    void fail_allocation_number(int n);
    // Every allocate of size bytes or more fails.
    void fail_allocations_from(std::size_t size);
    // Every list_dir of the directory path, under any of its names, fails
    // as a search of a damaged directory does: "Sector not found".
    void fail_list(const std::string& path);
    // delete_file of path fails, leaving the file in place.
    void fail_delete(const std::string& path);
    // The steps of link_over that a test may make fail: making the keeper's
    // name beside the member, and renaming it over the member.
    enum class link_step { link, rename };
    // link_over of the member at path fails at step, as the host's call would.
    void fail_link(const std::string& path, link_step step);
    // Runs action once, the next time link_over has made its temporary name
    // and not yet renamed it over the member.
    void on_link_made(std::function<void()> action) { link_made_action_ = std::move(action); }
    // The owner of a file, which DOS does not have: 0 unless set, for the
    // checks of link_over.
    void set_owner(const std::string& path, unsigned owner);
    // Standard output takes no more than bytes (as recorded, with "\r\n"):
    // a write that would pass them, and every flush after, fails.
    void fail_output_after(std::size_t bytes);

    // --- records ----------------------------------------------------------
    // Directory searches made, as the pattern "<dir>\\*.*" of each directory.
    const std::vector<std::string>& searches() const { return searches_; }
    const std::vector<open_call>& opens() const { return opens_; }
    const std::vector<read_call>& reads() const { return reads_; }
    const std::vector<delete_call>& deletes() const { return deletes_; }
    // Every allocate call; a request for 0 bytes is never granted.
    const std::vector<allocation_call>& allocations() const { return allocations_; }
    // Files open now (open_file objects not yet destroyed).
    int files_open() const { return files_open_; }
    void clear_records();

    // --- platform -------------------------------------------------------------
    char separator() const override { return '\\'; }
    bool has_drive_letters() const override { return true; }
    // A directory handle names its directory by drive and path, checked
    // against the identity it had when it was reached. A directory that
    // cannot be reached (gone, never there) is "Path not found"; one whose
    // name leads to something else is DIRECTORY_CHANGED.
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
    // Open files must not outlive the simulation.
    std::unique_ptr<open_file> open_read(dir_handle dir, const char* name, std::string* why = nullptr) override;
    bool is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) override;
    int delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                    bool keep_last) override;
    action_result link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                            dir_handle member_dir, const find_record& member,
                            const own_unlinks& member_done) override;
    presence still_present(dir_handle dir, const find_record& listed) override;
    bool attributes_trusted(std::uint64_t device) override;
    std::unique_ptr<std::byte[]> allocate(std::size_t n) override;
    bool write_out(std::string_view text) override;
    void write_err(std::string_view text) override;
    // Standard output or error is a terminal only when a test makes it one,
    // standard error of 80 columns unless it says otherwise.
    bool out_is_terminal() override { return out_terminal_; }
    bool err_is_terminal() override { return err_terminal_; }
    unsigned err_terminal_width() override { return err_width_; }
    void set_out_terminal(bool terminal) { out_terminal_ = terminal; }
    void set_err_terminal(bool terminal) { err_terminal_ = terminal; }
    void set_err_terminal_width(unsigned columns) { err_width_ = columns; }
    bool flush_out() override;
    int read_char() override;
    [[noreturn]] void exit_process(int status) override;

    // Worker threads the program is told to use (1 unless set).
    void set_worker_threads(unsigned n) { workers_ = n; }
    unsigned worker_threads() override { return workers_; }
    // files_per_reader() answers n from now on.
    void set_files_per_reader(std::size_t n) { files_per_reader_ = n; }
    std::size_t files_per_reader() override { return files_per_reader_; }

    // Number of flush_out calls so far.
    int flushes() const { return flushes_; }

private:
    struct node;
    struct entry {
        std::string name;
        node* target;
    };
    struct drive_state {
        bool present = true;
        node* root = nullptr;
        std::vector<std::string> cwd;
    };
    // A drive and the names from its root down, "." and ".." resolved.
    struct location {
        int drive = 0;
        std::vector<std::string> names;
    };
    struct read_fault {
        std::int64_t fail_after = -1;
        std::int64_t end_after = -1;
        std::size_t most = 0;
        std::int64_t change_after = -1;
        std::string new_contents;
    };
    class sim_file;
    class sim_saved_dir;
    struct sim_dir {
        location loc;
        file_identity id;
    };

    std::optional<location> resolve(const std::string& path) const;
    location resolve_or_throw(const std::string& path) const;
    // The nodes from the root to the one loc names; empty when there is none.
    std::vector<node*> walk(const location& loc) const;
    node* find_node(const std::string& path) const;
    node& node_or_throw(const std::string& path) const;
    std::string full_path(const location& loc) const;
    std::string record_path(const std::string& path) const;
    void rewrite(node& n, std::string contents);
    node& new_node(int drive, std::uint8_t attrib, std::uint16_t date, std::uint16_t time);
    node& make_parents(const location& loc);
    void add_entry(const std::string& path, node& target);
    void add_node(const std::string& path, std::uint8_t attrib, std::uint16_t date,
                  std::uint16_t time, std::string contents, std::int64_t size, bool stored);
    find_record record_of(const entry& e) const;
    std::vector<find_record> listing(const location& dir, const std::vector<node*>& chain,
                                     std::uint8_t mask) const;
    bool open_fails(const std::string& path);
    // Runs the action on_read set for path once a read starts at pos.
    void run_read_action(const std::string& path, std::int64_t pos);
    // The entry path names, as a directory search reports it: from the
    // cache where a file was changed behind it.
    std::optional<find_record> query_entry(const std::string& path) const;
    // The same from the file itself, past any cache.
    std::optional<find_record> true_entry(const std::string& path) const;
    // Shows in out, the listing of the directory dir_path, what the cache
    // holds of its files.
    void show_cached(const std::string& dir_path, std::vector<find_record>& out) const;
    // Keeps path's record as it is now in the cache.
    void cache_record(const std::string& path);
    // The directory dir names, while it is still the one reached; else null,
    // with *why, when asked for, telling whether it is gone or changed.
    node* reach(dir_handle dir, const char** why = nullptr) const;
    // True when n is the directory known as id (identity_by_path).
    bool is_directory_known(const node& n, const file_identity& id) const;
    // The identity of the directory n at loc: its own, or on an untrusted
    // device its device and a number for its path.
    file_identity identity_by_path(const location& loc, const node& n);
    std::string path_in(dir_handle dir, const std::string& name) const;
    std::optional<dir_handle> register_dir(const location& loc);

    std::string out_;
    std::string err_;
    std::string merged_;
    std::string input_;
    std::size_t input_pos_ = 0;
    std::function<void()> input_action_;
    std::map<std::string, std::function<void()>> list_actions_;  // by full directory path
    std::function<void()> delete_action_;
    int flushes_ = 0;

    std::vector<std::unique_ptr<node>> nodes_;
    std::vector<drive_state> drives_;
    int current_drive_ = 0;
    // Each device numbers its files from 1, as each file system does: the
    // same number on two devices names two files.
    std::map<std::uint64_t, std::uint64_t> next_inodes_;  // by device
    std::uint64_t take_inode(std::uint64_t device) { return ++next_inodes_[device]; }

    std::set<std::string> failing_opens_;
    std::set<std::uint64_t> failing_open_numbers_;
    std::uint64_t open_number_ = 0;
    std::map<std::string, read_fault> read_faults_;
    std::set<std::uint64_t> failing_allocation_numbers_;
    std::uint64_t allocation_number_ = 0;
    std::optional<std::size_t> failing_allocation_size_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> failing_lists_;  // directories' (device, inode)
    std::set<std::string> failing_deletes_;
    std::set<std::pair<std::string, link_step>> failing_links_;  // member's full path, step
    std::function<void()> link_made_action_;
    unsigned temporary_names_ = 0;
    std::set<std::uint64_t> untrusted_devices_;
    // The cache's records of files changed behind it: by full directory
    // path, then by name.
    std::map<std::string, std::map<std::string, find_record>> cached_;
    std::optional<std::size_t> output_limit_;
    bool output_failed_ = false;
    unsigned workers_ = 1;
    std::size_t files_per_reader_ = SIZE_MAX;
    std::map<std::string, std::pair<std::int64_t, std::function<void()>>> read_actions_;
    bool out_terminal_ = false;
    bool err_terminal_ = false;
    unsigned err_width_ = 80;
    // The calls the program may make from several threads take it.
    mutable std::recursive_mutex lock_;
    std::vector<sim_dir> dirs_;
    std::map<std::string, std::uint64_t> dir_numbers_;  // by full path, for identity_by_path

    std::vector<std::string> searches_;
    std::vector<open_call> opens_;
    std::vector<read_call> reads_;
    std::vector<delete_call> deletes_;
    std::vector<allocation_call> allocations_;
    int files_open_ = 0;
};

}  // namespace vemo
