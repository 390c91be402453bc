// A fixture tree on the real file system, made fresh under the system's
// temporary directory and removed with everything in it on destruction.
// Modification times are set explicitly: git keeps none.
#pragma once

#include <ctime>
#include <string>

namespace vemo::test {

struct local_time {
    int year, month, day, hour, minute, second;
};

// Seconds since the epoch of a local date and time.
std::time_t local_seconds(local_time t);
// Sets path's access and modification times to when, links not followed.
void set_mtime(const std::string& path, std::time_t when);

class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;

    // Absolute path of the tree's top directory (no trailing '/').
    const std::string& root() const { return root_; }
    // root() + "/" + relative.
    std::string path(const std::string& relative) const;

    // Makes a directory (and its parents) below the root.
    void dir(const std::string& relative) const;
    // Writes a file (parents made as needed) with the given local mtime.
    void file(const std::string& relative, const std::string& contents,
              local_time mtime = {2001, 2, 3, 4, 5, 6}) const;
    void set_mtime(const std::string& relative, local_time mtime) const;
    void chmod(const std::string& relative, unsigned mode) const;
    void symlink(const std::string& target, const std::string& relative) const;
    void fifo(const std::string& relative) const;
    bool exists(const std::string& relative) const;

private:
    std::string root_;
};

}  // namespace vemo::test
