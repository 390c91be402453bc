// The one interface between vemo and the operating system. Every Part of the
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

namespace vemo {

// DOS attribute bits.
inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_VOLUME = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;

// Status-query mode bit for a directory.
inline constexpr unsigned MODE_DIRECTORY = 0x4000;

// Which object a name refers to: equal device and inode are the same object.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

// One directory entry as a directory search reports it.
struct find_record {
    std::uint8_t attrib = 0;
    std::uint16_t time = 0;  // DOS packed: hours<<11 | minutes<<5 | seconds/2
    std::uint16_t date = 0;  // DOS packed: (year-1980)<<9 | month<<5 | day
    std::int64_t size = 0;
    file_identity id;
    std::string name;
};

// A directory search in progress; the search state lives here, so a search
// may stand while nested searches run to their end.
class dir_search {
public:
    virtual ~dir_search() = default;
    // find-next: the next entry that passes the mask; false when exhausted.
    virtual bool find_next(find_record& rec) = 0;
    // The directory being searched.
    virtual file_identity directory() const = 0;
};

// A file open for reading; closed when destroyed.
class open_file {
public:
    virtual ~open_file() = default;
    // Size in bytes from the open file's status.
    virtual std::int64_t size() = 0;
    // Reads up to n raw bytes: the count read, 0 at the end, -1 on error.
    virtual std::int64_t read(std::byte* buffer, std::size_t n) = 0;
};

class platform {
public:
    virtual ~platform() = default;

    // Directory separator of this platform's paths.
    virtual char separator() const = 0;
    // True where paths may begin with a drive letter and colon.
    virtual bool has_drive_letters() const = 0;

    // find-first: searches pattern ("<dir><separator>*.*") for entries that
    // pass mask (hidden, system and directory entries only when their bits
    // are in the mask) and puts the first into rec. Null when nothing
    // matches or the directory cannot be read.
    virtual std::unique_ptr<dir_search> find_first(const std::string& pattern,
                                                   std::uint8_t mask,
                                                   find_record& rec) = 0;

    // Selects drive (0 = A); answers the number of drive letters. A drive
    // that does not exist leaves the current drive unchanged.
    virtual int select_drive(int drive) = 0;
    // Full path of the current drive's current directory: no trailing
    // separator except for a root.
    virtual std::string current_dir() = 0;
    // Changes the current directory (a leading drive sets that drive's
    // current directory only): 0, or -1 when path cannot be entered.
    virtual int change_dir(const std::string& path) = 0;

    // Existence query: true when path names an existing file or directory.
    virtual bool path_exists(const std::string& path) = 0;
    // Status query: the mode word (MODE_DIRECTORY for a directory), or
    // nullopt when the query fails (it does for a drive's root).
    virtual std::optional<unsigned> query_status(const std::string& path) = 0;
    // The entry path names, links not followed, as a directory search
    // would report it; nullopt when there is none.
    virtual std::optional<find_record> query_entry(const std::string& path) = 0;

    // Opens a regular file for reading; null on failure.
    virtual std::unique_ptr<open_file> open_read(const std::string& path) = 0;
    // Deletes a file: 0, or -1 on failure (read-only, vanished, not a file).
    virtual int delete_file(const std::string& path) = 0;
    // A buffer of n bytes, or null when memory does not suffice; a request for
    // 0 bytes yields no buffer.
    virtual std::unique_ptr<std::byte[]> allocate(std::size_t n) = 0;

    // Console. Standard output is buffered, standard error is not; line
    // ends are written as '\n' and translated as the platform requires.
    virtual void write_out(std::string_view text) = 0;
    virtual void write_err(std::string_view text) = 0;
    virtual void flush_out() = 0;
    // One character of standard input, or -1 at its end.
    virtual int read_char() = 0;
    // Ends the process with status (-1 is 255 to the shell).
    [[noreturn]] virtual void exit_process(int status) = 0;
};

// The active platform, installed once by main or by a test.
platform& sys();
void set_platform(platform& p);

}  // namespace vemo
