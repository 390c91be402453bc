// What a POSIX listing reports of each entry, from lstat (links are never
// followed), and the listing of a directory through the descriptor it is
// held by.
#include "platform/posix_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "platform/posix_time.h"

namespace vemo {

namespace {

bool is_hidden_name(const char* name) { return name[0] == '.' && !is_dot_name(name); }

std::uint8_t attributes_of(const char* name, const struct stat& st) {
    std::uint8_t attrib = 0;
    if (S_ISDIR(st.st_mode)) {
        attrib |= ATTR_DIRECTORY;
    } else if (!S_ISREG(st.st_mode)) {
        attrib |= ATTR_SYSTEM;
    } else if ((st.st_mode & 0222) == 0) {
        attrib |= ATTR_READ_ONLY;
    }
    if (is_hidden_name(name)) attrib |= ATTR_HIDDEN;
    return attrib;
}

// All of the record but its DOS date and time; made for every entry
// listed, so kept inline in the listing's loop.
[[gnu::always_inline]] inline void fill_facts(find_record& rec, std::uint8_t attrib, const char* name, const struct stat& st) {
    rec.attrib = attrib;
    rec.size = static_cast<std::int64_t>(st.st_size);
    rec.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    rec.stamp = {nanoseconds_of(st.st_mtim), nanoseconds_of(st.st_ctim)};
    rec.links = static_cast<std::uint32_t>(st.st_nlink);
    rec.name = name;
}

void fill_date(find_record& rec, std::time_t modified) {
    const std::uint32_t stamp = dos_stamp_of(modified);
    rec.date = static_cast<std::uint16_t>(stamp >> 16);
    rec.time = static_cast<std::uint16_t>(stamp & 0xFFFF);
}

// Listings of one descriptor share its read position, so they take turns:
// a lock for each class of descriptor numbers, with classes enough that
// the readers' listings of different directories seldom wait on another.
std::mutex& listing_lock(int fd) {
    static std::array<std::mutex, 1024> locks;
    return locks[static_cast<unsigned>(fd) % locks.size()];
}

}  // namespace

bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void fill_record(find_record& rec, const char* name, const struct stat& st) {
    fill_facts(rec, attributes_of(name, st), name, st);
    fill_date(rec, st.st_mtime);
}

bool list_descriptor(int fd, std::uint8_t mask, std::vector<find_record>& out,
                     dir_records_reader read_records) {
    out.clear();
    std::lock_guard<std::mutex> hold(listing_lock(fd));
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    // The kernel's records straight into a buffer on the stack, as readdir
    // would copy them, with no stream to allocate and free. Kept on the
    // heap by each reader, the buffers measured 0.2 MB more at the peak of
    // a run with fifteen readers.
    constexpr std::size_t BUFFER = 32 * 1024;
    alignas(8) char bytes[BUFFER];
    // The dates are worked out once the directory's calls are done: after
    // each call little of their tables is left in cache, and the misses
    // cannot overlap the call.
    thread_local std::vector<std::time_t> modified;
    modified.clear();
    for (;;) {
        const ssize_t got = read_records(fd, bytes, BUFFER);
        if (got == 0) break;
        if (got < 0) {
            out.clear();
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(bytes + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            // "." and ".." are left out: nothing walks them, and the status
            // of ".." costs a climb to the parent in every directory.
            if (name[0] == '.' && (is_dot_name(name) || (mask & ATTR_HIDDEN) == 0)) continue;
            struct stat st;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                // An entry removed since the records were read is passed
                // over; one that cannot be looked at (a directory that may
                // be read but not searched) leaves the directory unread.
                if (errno == ENOENT) continue;
                out.clear();
                return false;
            }
            const std::uint8_t attrib = attributes_of(name, st);
            if (!passes_mask(attrib, mask)) continue;
            fill_facts(out.emplace_back(), attrib, name, st);
            modified.push_back(st.st_mtime);
        }
    }
    // All asked for first, so that the misses overlap one another.
    prefetch_stamps(modified);
    for (std::size_t k = 0; k < out.size(); ++k) fill_date(out[k], modified[k]);
    // A directory removed since it was reached has no link left; an empty
    // one still has its own.
    struct stat self;
    if (out.empty() && (fstat(fd, &self) != 0 || self.st_nlink == 0)) {
        // Gone, not out of descriptors: no other descriptor is tried.
        errno = ENOENT;
        return false;
    }
    return true;
}

bool is_listed_file(const struct stat& st, const find_record& listed, const own_unlinks& done,
                    bool stable_inodes) {
    find_record now;
    fill_record(now, listed.name.c_str(), st);
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 &&
           same_file_as_listed(now, listed, done, stable_inodes);
}

}  // namespace vemo
