#include "catalogue/walk.h"

#include <unordered_set>

#include "catalogue/file_list.h"
#include "catalogue/path.h"
#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

struct identity_hash {
    std::size_t operator()(const file_identity& id) const {
        return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

// Directories walked so far: naming a tree twice, or a tree and its subtree,
// must not list a file twice and so make it its own duplicate.
std::unordered_set<file_identity, identity_hash>& walked_dirs() {
    static std::unordered_set<file_identity, identity_hash> walked;
    return walked;
}

}  // namespace

void search_dir(const std::string& dir) {
    find_record rec;
    auto search = sys().find_first(append_dir_to_path(dir, "*.*"), ATTR_DIRECTORY, rec);
    if (!search) return;
    if (!walked_dirs().insert(search->directory()).second) return;
    const std::string* shared = keep_dir_path(dir);
    do {
        if (rec.attrib & ATTR_DIRECTORY) {
            search_subdir(*shared, rec.name);
        } else {
            add_file_to_list(shared, rec);
        }
    } while (search->find_next(rec));
}

void search_subdir(const std::string& parent, const std::string& name) {
    if (is_dot_dir(name.c_str())) return;
    search_dir(append_dir_to_path(parent, name));
    if (options.verbosity > 1) {
        write_out("Searching    ");
        print_path(&parent, name);
        write_out("\n");
    }
}

void forget_walked_dirs() { walked_dirs().clear(); }

}  // namespace vemo
