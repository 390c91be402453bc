#include "catalogue/walk.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalogue/file_list.h"
#include "catalogue/path.h"
#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/parallel.h"
#include "platform/platform.h"
#include "report/progress.h"

namespace vemo {

namespace {

struct identity_hash {
    std::size_t operator()(const file_identity& id) const {
        return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

using identity_set = std::unordered_set<file_identity, identity_hash>;

// Directories walked so far: naming a tree twice, or a tree and its subtree,
// must not list a file twice and so make it its own duplicate.
identity_set& walked_dirs() {
    static identity_set walked;
    return walked;
}

// One directory as the readers found it.
struct dir_node {
    dir_node() = default;
    dir_node(const dir_node&) = delete;
    dir_node& operator=(const dir_node&) = delete;
    // Dismantles the subtree without recursion: a chain may be thousands deep.
    ~dir_node() {
        std::vector<std::unique_ptr<dir_node>> doomed = std::move(children);
        while (!doomed.empty()) {
            std::unique_ptr<dir_node> node = std::move(doomed.back());
            doomed.pop_back();
            for (auto& child : node->children) doomed.push_back(std::move(child));
            node->children.clear();
        }
    }

    std::optional<dir_handle> handle;
    file_identity id;
    bool listed = false;  // this node read the directory (no other node did)
    bool readable = false;
    std::vector<find_record> entries;
    std::vector<std::unique_ptr<dir_node>> children;  // one per subdirectory entry, in order
};

bool is_subdir_entry(const find_record& rec) {
    return (rec.attrib & ATTR_DIRECTORY) != 0 && !is_dot_dir(rec.name.c_str());
}

// Reads a whole tree on the platform's worker threads, each directory once
// however many names lead to it. Order does not matter here: the merge that
// follows replays the tree in the order a walk of one thread meets it.
class tree_reader {
public:
    explicit tree_reader(unsigned threads) : threads_(threads) {}

    void read(dir_node& root) {
        // The root alone first: a tree without subdirectories needs no threads.
        read_one(root);
        if (pending_.empty()) return;
        const unsigned threads = std::min<std::size_t>(threads_, pending_.size() * 4);
        // One worker a thread; each takes directories from the shared queue.
        run_parallel(threads, threads, [this](index_queue&) { work(); });
    }
    // The node that read the directory with identity id.
    dir_node* reader_of(const file_identity& id) const {
        auto found = claims_.find(id);
        return found == claims_.end() ? nullptr : found->second;
    }

private:
    void work() {
        for (;;) {
            dir_node* node = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [this] { return !pending_.empty() || busy_ == 0; });
                if (pending_.empty()) return;
                node = pending_.back();
                pending_.pop_back();
                ++busy_;
            }
            try {
                read_one(*node);
            } catch (...) {
                finish();
                throw;
            }
            finish();
        }
    }
    void finish() {
        std::lock_guard<std::mutex> hold(lock_);
        --busy_;
        if (busy_ == 0 || !pending_.empty()) ready_.notify_all();
    }
    // True when node is the first to reach its directory, which was not
    // walked under an earlier root.
    bool claim(dir_node& node) {
        std::lock_guard<std::mutex> hold(lock_);
        if (walked_dirs().count(node.id) != 0) return false;
        return claims_.try_emplace(node.id, &node).second;
    }
    void read_one(dir_node& node) {
        if (!node.handle || !claim(node)) return;
        node.listed = true;
        node.readable = sys().list_dir(*node.handle, ATTR_DIRECTORY, node.entries);
        note_directory_read(static_cast<std::uint64_t>(std::count_if(
            node.entries.begin(), node.entries.end(),
            [](const find_record& rec) { return (rec.attrib & ATTR_DIRECTORY) == 0; })));
        std::vector<dir_node*> found;
        for (const find_record& rec : node.entries) {
            if (!is_subdir_entry(rec)) continue;
            auto child = std::make_unique<dir_node>();
            child->handle = sys().enter_dir(*node.handle, rec);
            child->id = rec.id;
            found.push_back(child.get());
            node.children.push_back(std::move(child));
        }
        std::lock_guard<std::mutex> hold(lock_);
        // Deepest first, so the readers keep few directories in flight.
        pending_.insert(pending_.end(), found.rbegin(), found.rend());
        if (!found.empty()) ready_.notify_all();
    }

    unsigned threads_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<dir_node*> pending_;
    int busy_ = 0;
    std::unordered_map<file_identity, dir_node*, identity_hash> claims_;
};

// One directory of the merge: where it stands in the tree and how far
// through its entries the merge has got.
struct merge_frame {
    std::string path;
    std::string name;                 // in its parent; empty for the root
    dir_node* source = nullptr;  // whose entries to replay; null for none
    const listed_dir* dir = nullptr;
    std::size_t next_entry = 0;
    std::size_t next_child = 0;
};

// The directory node stands for, at path: a directory walked before, not
// read, or whose record cannot be kept, contributes nothing.
merge_frame open_frame(const tree_reader& reader, const dir_node& node, std::string path,
                       std::string name) {
    merge_frame frame;
    frame.path = std::move(path);
    frame.name = std::move(name);
    if (!node.handle || !walked_dirs().insert(node.id).second) return frame;
    dir_node* source = reader.reader_of(node.id);
    if (source == nullptr || !source->readable) return frame;
    frame.dir = keep_dir_path(frame.path, *source->handle);
    if (frame.dir != nullptr) frame.source = source;
    return frame;
}

// A subdirectory's line comes after the lines of everything below it. Its
// entries have all moved into the list by now.
void close_frame(std::vector<merge_frame>& stack) {
    if (stack.back().source != nullptr) {
        std::vector<find_record>().swap(stack.back().source->entries);
    }
    if (stack.size() > 1 && options.verbosity > 1) {
        write_out("Searching    ");
        print_path(&stack[stack.size() - 2].path, stack.back().name);
        write_out("\n");
    }
    stack.pop_back();
}

// Replays the next entry of the innermost directory: a file joins the list,
// a subdirectory becomes the innermost directory.
void replay_entry(const tree_reader& reader, std::vector<merge_frame>& stack) {
    merge_frame& top = stack.back();
    dir_node& source = *top.source;
    find_record& rec = source.entries[top.next_entry++];
    if (!(rec.attrib & ATTR_DIRECTORY)) {
        add_file_to_list(top.dir, std::move(rec));
        return;
    }
    if (!is_subdir_entry(rec)) return;
    const dir_node& child = *source.children[top.next_child++];
    std::string path = append_dir_to_path(top.path, rec.name);
    std::string name = rec.name;
    stack.push_back(open_frame(reader, child, std::move(path), std::move(name)));
}

// Files the tree holds, counted so the list grows once.
std::size_t count_files_read(const dir_node& root) {
    std::size_t files = 0;
    std::vector<const dir_node*> todo{&root};
    while (!todo.empty()) {
        const dir_node* node = todo.back();
        todo.pop_back();
        for (const find_record& rec : node->entries) files += (rec.attrib & ATTR_DIRECTORY) == 0;
        for (const auto& child : node->children) todo.push_back(child.get());
    }
    return files;
}

void merge_tree(const tree_reader& reader, const dir_node& root, const std::string& path) {
    reserve_file_list(file_list.size() + count_files_read(root));
    std::vector<merge_frame> stack;
    stack.push_back(open_frame(reader, root, path, std::string()));
    while (!stack.empty()) {
        const merge_frame& top = stack.back();
        if (top.source == nullptr || top.next_entry == top.source->entries.size()) {
            close_frame(stack);
        } else {
            replay_entry(reader, stack);
        }
    }
}

}  // namespace

void search_dir(const std::string& dir) {
    try {
        dir_node root;
        root.handle = sys().open_root(dir);
        if (root.handle) root.id = sys().dir_identity(*root.handle);
        tree_reader reader(sys().worker_threads());
        reader.read(root);
        merge_tree(reader, root, dir);
    } catch (const std::bad_alloc&) {
        write_out("search_dir: memory allocation failure\n");
        sys().exit_process(-1);
    }
}

void forget_walked_dirs() { walked_dirs().clear(); }

}  // namespace vemo
