#include "platform/posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace vemo {

namespace {

constexpr std::uint8_t SELECTABLE = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;

bool is_dot_name(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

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

// DOS returns a hidden, system or directory entry only when the mask asks
// for every such bit the entry carries.
bool passes_mask(std::uint8_t attrib, std::uint8_t mask) {
    return (attrib & SELECTABLE & ~mask) == 0;
}

void fill_record(find_record& rec, const char* name, const struct stat& st) {
    rec.attrib = attributes_of(name, st);
    std::uint32_t stamp = dos_stamp_of(st.st_mtime);
    rec.date = static_cast<std::uint16_t>(stamp >> 16);
    rec.time = static_cast<std::uint16_t>(stamp & 0xFFFF);
    rec.size = static_cast<std::int64_t>(st.st_size);
    rec.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    rec.name = name;
}

const char* base_name(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return path.c_str();
    if (slash + 1 == path.size()) return path.c_str() + path.size();
    return path.c_str() + slash + 1;
}

// The directory a "<dir>/*.*" pattern searches.
std::string directory_of_pattern(const std::string& pattern) {
    std::size_t slash = pattern.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return pattern.substr(0, slash);
}

struct dir_closer {
    void operator()(DIR* d) const { closedir(d); }
};

class posix_search : public dir_search {
public:
    posix_search(DIR* dir, std::uint8_t mask, file_identity self)
        : dir_(dir), mask_(mask), self_(self) {}

    bool find_next(find_record& rec) override {
        while (struct dirent* entry = readdir(dir_.get())) {
            const char* name = entry->d_name;
            // A hidden name is excluded by the mask alone; no status needed.
            if (is_hidden_name(name) && (mask_ & ATTR_HIDDEN) == 0) continue;
            struct stat st;
            if (fstatat(dirfd(dir_.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            std::uint8_t attrib = attributes_of(name, st);
            if (!passes_mask(attrib, mask_)) continue;
            fill_record(rec, name, st);
            return true;
        }
        return false;
    }

    file_identity directory() const override { return self_; }

private:
    std::unique_ptr<DIR, dir_closer> dir_;
    std::uint8_t mask_;
    file_identity self_;
};

class posix_file : public open_file {
public:
    posix_file(int fd, std::int64_t size) : fd_(fd), size_(size) {}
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

private:
    int fd_;
    std::int64_t size_;
};

}  // namespace

std::uint32_t dos_stamp_of(std::time_t t) {
    constexpr std::uint32_t earliest = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
    constexpr std::uint32_t latest =                               // 2107-12-31 23:59:58
        (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return t < 0 ? earliest : latest;
    int year = tm.tm_year + 1900;
    if (year < 1980) return earliest;
    if (year > 2107) return latest;
    std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                         (static_cast<std::uint32_t>(tm.tm_mon + 1) << 5) |
                         static_cast<std::uint32_t>(tm.tm_mday);
    int seconds = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    std::uint32_t time = (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
                         (static_cast<std::uint32_t>(tm.tm_min) << 5) |
                         static_cast<std::uint32_t>(seconds / 2);
    return (date << 16) | time;
}

std::unique_ptr<dir_search> posix_platform::find_first(const std::string& pattern,
                                                       std::uint8_t mask, find_record& rec) {
    DIR* raw = opendir(directory_of_pattern(pattern).c_str());
    if (raw == nullptr) return nullptr;
    struct stat self;
    if (fstat(dirfd(raw), &self) != 0) {
        closedir(raw);
        return nullptr;
    }
    auto search = std::make_unique<posix_search>(
        raw, mask,
        file_identity{static_cast<std::uint64_t>(self.st_dev),
                      static_cast<std::uint64_t>(self.st_ino)});
    if (!search->find_next(rec)) return nullptr;
    return search;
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

std::optional<find_record> posix_platform::query_entry(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    find_record rec;
    fill_record(rec, base_name(path), st);
    return rec;
}

std::unique_ptr<open_file> posix_platform::open_read(const std::string& path) {
    // Non-blocking and link-refusing, so a FIFO or device swapped in after
    // the walk can neither be read nor hang the run.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<posix_file>(fd, static_cast<std::int64_t>(st.st_size));
}

int posix_platform::delete_file(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0) return -1;
    return unlink(path.c_str()) == 0 ? 0 : -1;
}

std::unique_ptr<std::byte[]> posix_platform::allocate(std::size_t n) {
    if (n == 0) return nullptr;
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[n]);
}

void posix_platform::write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void posix_platform::write_err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void posix_platform::flush_out() { std::fflush(stdout); }

int posix_platform::read_char() {
    int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
}

void posix_platform::exit_process(int status) {
    std::fflush(stdout);
    std::exit(status & 0xFF);
}

}  // namespace vemo
