#include "catalogue/walk.h"

#include <new>
#include <optional>
#include <unordered_set>
#include <vector>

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

// One directory of the walk: its entries, read in full, and how far the
// walk has got through them.
struct walk_frame {
    std::string path;
    std::string name;                  // in its parent; empty for the root
    const listed_dir* dir = nullptr;   // null when there is nothing to list
    std::vector<find_record> entries;
    std::size_t next = 0;
};

// A directory that cannot be reached or read, was walked before, or whose
// record cannot be kept, contributes nothing.
walk_frame list_directory(std::string path, std::string name, std::optional<dir_handle> handle) {
    walk_frame frame;
    frame.path = std::move(path);
    frame.name = std::move(name);
    if (!handle || !walked_dirs().insert(sys().dir_identity(*handle)).second) return frame;
    if (!sys().list_dir(*handle, ATTR_DIRECTORY, frame.entries)) return frame;
    frame.dir = keep_dir_path(frame.path, *handle);
    if (frame.dir == nullptr) frame.entries.clear();
    return frame;
}

// A subdirectory's line comes after the lines of everything below it.
void finish_directory(std::vector<walk_frame>& stack) {
    if (stack.size() > 1 && options.verbosity > 1) {
        write_out("Searching    ");
        print_path(&stack[stack.size() - 2].path, stack.back().name);
        write_out("\n");
    }
    stack.pop_back();
}

// Takes the next entry of the innermost directory: a file joins the list,
// a subdirectory is read and becomes the innermost directory.
void step_walk(std::vector<walk_frame>& stack) {
    walk_frame& top = stack.back();
    const find_record& rec = top.entries[top.next++];
    if ((rec.attrib & ATTR_DIRECTORY) == 0) {
        add_file_to_list(top.dir, rec);
        return;
    }
    if (is_dot_dir(rec.name.c_str())) return;
    std::string path = append_dir_to_path(top.path, rec.name);
    std::optional<dir_handle> handle = sys().enter_dir(top.dir->handle, rec);
    std::string name = rec.name;
    stack.push_back(list_directory(std::move(path), std::move(name), handle));
}

}  // namespace

void search_dir(const std::string& dir) {
    try {
        std::vector<walk_frame> stack;
        stack.push_back(list_directory(dir, std::string(), sys().open_root(dir)));
        while (!stack.empty()) {
            if (stack.back().next == stack.back().entries.size()) {
                finish_directory(stack);
            } else {
                step_walk(stack);
            }
        }
    } catch (const std::bad_alloc&) {
        write_out("search_dir: memory allocation failure\n");
        sys().exit_process(-1);
    }
}

void forget_walked_dirs() { walked_dirs().clear(); }

}  // namespace vemo
