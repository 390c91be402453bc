#include "tests/temp_tree.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void set_mtime(const std::string& path, std::time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    if (lutimes(path.c_str(), times) != 0) throw std::runtime_error("lutimes failed: " + path);
}

temp_tree::temp_tree() {
    std::string pattern = (fs::temp_directory_path() / "vemo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The physical path, so it matches what the program resolves.
    root_ = fs::canonical(pattern).string();
}

temp_tree::~temp_tree() {
    std::error_code ec;
    // Read-only entries must be writable again before the tree can go.
    for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

std::string temp_tree::path(const std::string& relative) const { return root_ + "/" + relative; }

void temp_tree::dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void temp_tree::file(const std::string& relative, const std::string& contents,
                     local_time mtime) const {
    fs::create_directories(fs::path(path(relative)).parent_path());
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
    struct stat st;
    return lstat(path(relative).c_str(), &st) == 0;
}

}  // namespace vemo::test
