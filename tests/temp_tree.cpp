/*
 * Builds small directory trees on a POSIX file system and tears them down again. The constructor
 * fixes one absolute root, the only state kept, and the methods join relative paths to it. Writing
 * a file makes its parents, writes the bytes and only then stamps the time. Destruction works
 * through directory descriptors: one helper empties a level of non-directories while the caller
 * steps down into subdirectories and back up, removing each once it is empty.
 */
#include "tests/temp_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace vemo::test {

namespace fs = std::filesystem;

std::time_t local_seconds(local_time t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // A negative value makes mktime work out whether daylight saving applies on that date; zero
    // would shift summer times by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void set_mtime(const std::string& path, std::time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    if (lutimes(path.c_str(), times) != 0) throw std::runtime_error("lutimes failed: " + path);
}

temp_tree::temp_tree() {
    std::string pattern = (fs::temp_directory_path() / "vemo-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern names the new directory from here on.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The physical path, so it matches what the program resolves.
    root_ = fs::canonical(pattern).string();
}

namespace {

// The first subdirectory of dir_fd, after deleting every other entry; empty
// when none is left.
std::string clear_files_at(int dir_fd) {
    // Opening "." gives the stream a descriptor of its own: closedir closes that one and leaves
    // dir_fd usable, and each call scans from the start.
    DIR* d = fdopendir(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d == nullptr) return {};
    std::string subdir;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // Links are not followed, so a link to a directory is unlinked like a file and its target
        // stays untouched.
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(dir_fd, name.c_str(), 0);
        } else if (subdir.empty()) {
            subdir = name;
        }
    }
    closedir(d);
    return subdir;
}

// Removes the tree by descriptor, one directory open at a time, so neither
// its depth nor its path length nor its modes stop it.
void remove_tree(const std::string& root) {
    std::vector<std::string> names;
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        std::string sub = clear_files_at(fd);
        if (!sub.empty()) {
            // A directory without owner permissions could be neither opened nor emptied.
            fchmodat(fd, sub.c_str(), 0700, 0);
            const int down = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(fd);
            fd = down;
            names.push_back(sub);
            continue;
        }
        // No names left means fd is the root itself, so climbing to ".." would leave the tree.
        if (names.empty()) break;
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = up;
        // The emptied directory is removed from its parent: for a/b, b goes first, then a is
        // scanned again.
        if (fd >= 0) unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
        names.pop_back();
    }
    if (fd >= 0) close(fd);
    rmdir(root.c_str());
}

}  // namespace

temp_tree::~temp_tree() {
    ::chmod(root_.c_str(), 0700);
    remove_tree(root_);
}

std::string temp_tree::path(const std::string& relative) const { return root_ + "/" + relative; }

void temp_tree::dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void temp_tree::file(const std::string& relative, const std::string& contents,
                     local_time mtime) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
    // The temporary stream closes at the end of this statement; a later flush would replace the
    // time set next.
    std::ofstream(path(relative), std::ios::binary) << contents;
    set_mtime(relative, mtime);
}

void temp_tree::set_mtime(const std::string& relative, local_time t) const {
    test::set_mtime(path(relative), local_seconds(t));
}

void temp_tree::chmod(const std::string& relative, unsigned mode) const {
    ::chmod(path(relative).c_str(), mode);
}

void temp_tree::symlink(const std::string& target, const std::string& relative) const {
    fs::create_symlink(target, path(relative));
}

void temp_tree::fifo(const std::string& relative) const { mkfifo(path(relative).c_str(), 0644); }

bool temp_tree::exists(const std::string& relative) const {
    // lstat makes a dangling link count as existing.
    struct stat st;
    return lstat(path(relative).c_str(), &st) == 0;
}

}  // namespace vemo::test
