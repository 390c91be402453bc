#include "catalogue/walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/parallel.h"
#include "base/progress.h"
#include "base/run_options.h"
#include "base/shown_names.h"
#include "catalogue/file_list.h"
#include "catalogue/path.h"
#include "catalogue/scope.h"
#include "platform/console.h"
#include "platform/platform.h"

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

struct dir_node;

// A subdirectory entry of a listing, in listing order.
struct child_link {
    std::unique_ptr<dir_node> node;
    std::string name;
    std::size_t files_before = 0;  // files the listing holds ahead of it
    std::size_t resume = 0;        // the store's slot for the listing's next file
};

// One directory as the readers found it. Its files are entries in the
// reader's store: those ahead of its first subdirectory from slot first
// on, those after each subdirectory from that link's resume slot on.
struct dir_node {
    dir_node() = default;
    dir_node(const dir_node&) = delete;
    dir_node& operator=(const dir_node&) = delete;
    // Dismantles the subtree without recursion: a chain may be thousands deep.
    ~dir_node() {
        std::vector<std::unique_ptr<dir_node>> doomed;
        for (auto& child : children) doomed.push_back(std::move(child.node));
        while (!doomed.empty()) {
            std::unique_ptr<dir_node> node = std::move(doomed.back());
            doomed.pop_back();
            for (auto& child : node->children) doomed.push_back(std::move(child.node));
            node->children.clear();
        }
    }

    std::optional<dir_handle> handle;
    file_identity id;
    bool readable = false;
    // The host's reason when the directory could not be opened or read;
    // null while nothing failed, as for almost every directory.
    std::unique_ptr<std::string> failure;
    std::size_t store = 0;
    std::size_t first = 0;
    std::size_t files = 0;
    std::vector<child_link> children;
    // Its path below the root, kept only for exclusions matched on paths.
    std::string path;
};

// Keeps why, the reason a platform call gave for failing, with node.
void keep_failure(dir_node& node, std::string& why) {
    node.failure = std::make_unique<std::string>(std::move(why));
}

// What one reader thread keeps: the entries it made, in the order it read
// them, and the listing it reuses from one directory to the next.
struct reader_store {
    explicit reader_store(std::size_t at) : index(at) {}
    std::size_t index;
    entry_blocks entries;
    entry_writer writer;
    std::vector<find_record> listing;
    // With exclusions on paths: the last entry's path below the root, and
    // the directory and length of the part of it before the name.
    std::string entry_path;
    const dir_node* path_dir = nullptr;
    std::size_t path_base = 0;
};

bool is_subdir_entry(const find_record& rec) {
    return (rec.attrib & ATTR_DIRECTORY) != 0 && !is_dot_dir(rec.name.c_str());
}

// What the walk makes of one entry of a listing.
enum class entry_use : std::uint8_t { skip, file, subdir };

// Without a rule of scope, every file is listed and every subdirectory read.
entry_use plain_use_of(const find_record& rec) {
    if (!(rec.attrib & ATTR_DIRECTORY)) return entry_use::file;
    return is_subdir_entry(rec) ? entry_use::subdir : entry_use::skip;
}

// The rules of scope applied to the entries of one tree: an entry excluded,
// a file out of bounds or a directory on another device than the root's
// is passed over, so that such a directory is never entered.
class scope_filter {
public:
    scope_filter(const scope_rules& rules, std::uint64_t root_device)
        : rules_(rules), root_device_(root_device), separator_(sys().separator()) {}

    // rec's use in node's listing; with exclusions on paths, store's
    // entry_path is left holding rec's path below the root.
    entry_use use_of(const dir_node& node, const find_record& rec, reader_store& store) const {
        const entry_use use = plain_use_of(rec);
        if (use == entry_use::skip) return use;
        if (use == entry_use::file && !rules_.size_allowed(rec.size)) return entry_use::skip;
        if (use == entry_use::subdir && rules_.one_file_system() && rec.id.device != root_device_) {
            return entry_use::skip;
        }
        if (rules_.excludes_name(rec.name)) return entry_use::skip;
        if (!rules_.needs_paths()) return use;
        // The directory's part of the path is written once for all its entries.
        std::string& path = store.entry_path;
        if (store.path_dir != &node) {
            path = node.path;
            if (!path.empty()) path += separator_;
            store.path_dir = &node;
            store.path_base = path.size();
        }
        path.resize(store.path_base);
        path += rec.name;
        return rules_.excludes_path(path) ? entry_use::skip : use;
    }

private:
    const scope_rules& rules_;
    std::uint64_t root_device_;
    char separator_;
};

// Reads a whole tree on the platform's worker threads, each directory once
// however many names lead to it. Order does not matter here: the merge that
// follows replays the tree in the order a walk of one thread meets it.
class tree_reader {
public:
    // filter, when given, decides which entries are listed and entered.
    tree_reader(unsigned threads, const scope_filter* filter) : threads_(threads), filter_(filter) {}

    void read(dir_node& root) {
        if (threads_ == 1) {
            if (filter_ != nullptr) {
                read_in_walk_order<true>(root, add_store());
            } else {
                read_in_walk_order<false>(root, add_store());
            }
            return;
        }
        // The root alone first: a tree without subdirectories needs no threads.
        read_any(root, add_store());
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
    std::deque<reader_store>& stores() { return stores_; }

private:
    reader_store& add_store() {
        std::lock_guard<std::mutex> hold(lock_);
        return stores_.emplace_back(stores_.size());
    }
    void work() {
        reader_store& store = add_store();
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
                read_any(*node, store);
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
    // Lists node's directory into listing, its files to become entries of
    // store from the next slot on; false when another node reads it.
    bool list(dir_node& node, reader_store& store, std::vector<find_record>& listing) {
        if (!node.handle || !claim(node)) return false;
        std::string why;
        node.readable = sys().list_dir(*node.handle, ATTR_DIRECTORY, listing, &why);
        if (!node.readable) keep_failure(node, why);
        node.store = store.index;
        node.first = store.entries.size();
        return true;
    }
    // Made for every file of a tree: kept inline in each reader's loop.
    [[gnu::always_inline]] static void add_file(dir_node& node, reader_store& store, const find_record& rec) {
        store.entries.push_back(store.writer.make_entry(rec));
        ++node.files;
    }
    // The subdirectory rec of node's listing, entered and linked to node
    // after the files listed so far.
    static dir_node& add_child(dir_node& node, reader_store& store, const find_record& rec) {
        auto child = std::make_unique<dir_node>();
        if (!store.entry_path.empty()) child->path = store.entry_path;
        std::string why;
        child->handle = sys().enter_dir(*node.handle, rec, &why);
        // Entered, a directory is what the platform knows it as: on a share
        // that is not the inode number the listing had.
        if (child->handle) {
            child->id = sys().dir_identity(*child->handle);
        } else {
            keep_failure(*child, why);
            child->id = rec.id;
        }
        dir_node& added = *child;
        node.children.push_back(child_link{std::move(child), rec.name, node.files, store.entries.size()});
        return added;
    }
    // The use of rec in node's listing: the filter is asked only when there
    // is one, which the caller knows once for a whole directory.
    template <bool filtered>
    entry_use use_of(const dir_node& node, const find_record& rec, reader_store& store) const {
        if constexpr (filtered) {
            return filter_->use_of(node, rec, store);
        } else {
            return plain_use_of(rec);
        }
    }
    void read_any(dir_node& node, reader_store& store) {
        if (filter_ != nullptr) {
            read_one<true>(node, store);
        } else {
            read_one<false>(node, store);
        }
    }
    // Lists node's directory and turns its files into entries at once, so
    // only one listing a thread is ever held as the platform gives it.
    template <bool filtered>
    void read_one(dir_node& node, reader_store& store) {
        if (!list(node, store, store.listing)) return;
        std::vector<dir_node*> found;
        for (const find_record& rec : store.listing) {
            const entry_use use = use_of<filtered>(node, rec, store);
            if (use == entry_use::file) {
                add_file(node, store, rec);
            } else if (use == entry_use::subdir) {
                found.push_back(&add_child(node, store, rec));
            }
        }
        note_directory_read(node.files);
        std::lock_guard<std::mutex> hold(lock_);
        // Deepest first, so the readers keep few directories in flight.
        pending_.insert(pending_.end(), found.rbegin(), found.rend());
        if (!found.empty()) ready_.notify_all();
    }

    // One thread reads in the order the merge replays: the files after a
    // subdirectory are made entries once everything below it has been. The
    // entries then stand in walk order already, and placing them moves none.
    template <bool filtered>
    void read_in_walk_order(dir_node& root, reader_store& store) {
        struct frame {
            dir_node* node;
            std::size_t next = 0;  // the next record of its listing
        };
        std::vector<frame> stack;
        // A listing for each depth, kept while the directories below are read.
        std::vector<std::vector<find_record>> listings;
        const auto enter = [&](dir_node& node) {
            if (listings.size() == stack.size()) listings.emplace_back();
            if (list(node, store, listings[stack.size()])) stack.push_back({&node});
        };
        enter(root);
        while (!stack.empty()) {
            frame& top = stack.back();
            dir_node& node = *top.node;
            const std::vector<find_record>& listing = listings[stack.size() - 1];
            if (!node.children.empty()) node.children.back().resume = store.entries.size();
            for (; top.next < listing.size(); ++top.next) {
                const entry_use use = use_of<filtered>(node, listing[top.next], store);
                if (use == entry_use::subdir) break;
                if (use == entry_use::file) add_file(node, store, listing[top.next]);
            }
            if (top.next == listing.size()) {
                note_directory_read(node.files);
                stack.pop_back();
                continue;
            }
            enter(add_child(node, store, listing[top.next++]));
        }
    }

    unsigned threads_;
    const scope_filter* filter_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<dir_node*> pending_;
    int busy_ = 0;
    std::unordered_map<file_identity, dir_node*, identity_hash> claims_;
    std::deque<reader_store> stores_;
};

// The readers' entries, moved into the list's blocks as they are: where
// each store's first entry now is, and each run of entries placed
// together: the slot in walk order it goes to and its directory. Once an
// entry must move, every entry placed holds its slot in place of its
// directory until the move (move_entries), which so needs no array of
// its own; the runs give the directories back.
class placement {
public:
    explicit placement(std::deque<reader_store>& stores) : base_(file_list.size()) {
        for (reader_store& store : stores) {
            store_slot_.push_back(file_list.capacity());
            file_list.take_blocks(std::move(store.entries));
        }
    }
    // Gives count files of source, from its store's slot first on, to dir
    // and the next places in walk order.
    void place(const dir_node& source, std::size_t first, std::size_t count, const listed_dir* dir) {
        if (count == 0) return;
        const std::size_t slot = store_slot_[source.store] + first;
        const std::size_t to = base_ + placed_;
        runs_.push_back({to, count, dir});
        placed_ += count;
        if (!moving() && slot == to) {
            for (std::size_t k = slot; k < slot + count; ++k) file_list[k].dir = runs_.back().dir;
            return;
        }
        if (!moving()) start_moving(to);
        for (std::size_t k = 0; k < count; ++k) {
            file_list[slot + k].dir = dir_ref::of_number(static_cast<std::uint32_t>(to + k));
            placed_slots_[slot + k - base_] = true;
        }
    }
    // Moves every placed entry to its slot and lets go of the blocks left
    // empty. The slots no entry was placed from (the ends of the readers'
    // blocks) are cleared and go after the placed ones.
    void finish() {
        if (moving()) move_placed();
        file_list.resize_within(base_ + placed_);
    }

private:
    struct run {
        std::size_t to;
        std::size_t count;
        dir_ref dir;
    };

    bool moving() const { return !placed_slots_.empty(); }
    // The first entry not placed where it stands, bound for to: the entries
    // placed before it stay where they are.
    void start_moving(std::size_t to) {
        placed_slots_.assign(file_list.capacity() - base_, false);
        for (std::size_t k = base_; k < to; ++k) {
            file_list[k].dir = dir_ref::of_number(static_cast<std::uint32_t>(k));
            placed_slots_[k - base_] = true;
        }
    }
    void move_placed() {
        std::size_t spare = base_ + placed_;
        for (std::size_t k = base_; k < file_list.capacity(); ++k) {
            if (placed_slots_[k - base_]) continue;
            file_list[k] = file_entry{};
            file_list[k].dir = dir_ref::of_number(static_cast<std::uint32_t>(spare++));
        }
        std::vector<bool>().swap(placed_slots_);
        // The runs stand in walk order: each range of one block gives the
        // runs in it their directories back.
        std::size_t r = 0;
        file_list.move_entries(base_, file_list.capacity() - base_, [&](std::size_t first, std::size_t last) {
            file_entry* entries = &file_list[first];
            while (r < runs_.size() && runs_[r].to < last) {
                const run& placed = runs_[r];
                const std::size_t end = std::min(last, placed.to + placed.count);
                for (std::size_t k = std::max(first, placed.to); k < end; ++k) entries[k - first].dir = placed.dir;
                if (placed.to + placed.count > last) break;
                ++r;
            }
        });
    }

    std::size_t base_;
    std::size_t placed_ = 0;
    std::vector<std::size_t> store_slot_;
    std::vector<run> runs_;
    // The slots an entry was placed from, from the first entry that must
    // move on; empty while every entry placed stands where it goes.
    std::vector<bool> placed_slots_;
};

// One directory of the merge: where it stands in the tree and how far
// through its files and subdirectories the merge has got.
struct merge_frame {
    std::string path;
    std::string name;                  // in its parent; empty for the root
    const dir_node* source = nullptr;  // whose listing to replay; null for none
    const listed_dir* dir = nullptr;
    std::size_t next_file = 0;
    std::size_t next_slot = 0;  // the store's slot for next_file
    std::size_t next_child = 0;
};

// A directory the walk could not open or read, told on standard error in
// walk order: a report silently short of a tree would pass for complete.
// Standard output goes first, for when both streams reach one terminal.
void report_unreadable(const std::string& path, const std::string& why) {
    flush_out();
    write_err_line(std::string("vemo: cannot read directory ").append(shown_err(path)) + ": " + why + "\n");
}
void report_unreadable(const std::string& path, const dir_node& failed) {
    report_unreadable(path, *failed.failure);
}

// The directory node stands for, at path: a directory walked before
// contributes nothing; one that could not be opened or read, or whose
// listing or record is not to be had, contributes nothing and is reported.
merge_frame open_frame(const tree_reader& reader, const dir_node& node, std::string path,
                       std::string name) {
    merge_frame frame;
    frame.path = std::move(path);
    frame.name = std::move(name);
    if (!node.handle) {
        report_unreadable(frame.path, node);
        return frame;
    }
    if (!walked_dirs().insert(node.id).second) return frame;
    dir_node* source = reader.reader_of(node.id);
    if (source == nullptr) {
        // No reader listed it under the identity it has now.
        report_unreadable(frame.path, DIRECTORY_CHANGED);
        return frame;
    }
    if (!source->readable) {
        report_unreadable(frame.path, *source);
        return frame;
    }
    frame.dir = keep_dir_path(frame.path, *source->handle);
    if (frame.dir == nullptr) {
        report_unreadable(frame.path, "Not enough memory");
        return frame;
    }
    frame.source = source;
    frame.next_slot = source->first;
    return frame;
}

// A subdirectory's line comes after the lines of everything below it.
void close_frame(std::vector<merge_frame>& stack) {
    if (stack.size() > 1 && options.verbosity > 1) {
        write_out("Searching    ");
        print_path(&stack[stack.size() - 2].path, stack.back().name);
        write_out("\n");
    }
    stack.pop_back();
}

// Places the innermost directory's files up to its next subdirectory (all
// that are left once none is), which then becomes the innermost directory.
void replay_step(const tree_reader& reader, std::vector<merge_frame>& stack, placement& places) {
    merge_frame& top = stack.back();
    const dir_node& source = *top.source;
    if (top.next_child == source.children.size()) {
        places.place(source, top.next_slot, source.files - top.next_file, top.dir);
        close_frame(stack);
        return;
    }
    const child_link& child = source.children[top.next_child++];
    places.place(source, top.next_slot, child.files_before - top.next_file, top.dir);
    top.next_file = child.files_before;
    top.next_slot = child.resume;
    std::string path = append_dir_to_path(top.path, child.name);
    stack.push_back(open_frame(reader, *child.node, std::move(path), child.name));
}

void merge_tree(tree_reader& reader, const dir_node& root, const std::string& path) {
    placement places(reader.stores());
    std::vector<merge_frame> stack;
    stack.push_back(open_frame(reader, root, path, std::string()));
    while (!stack.empty()) {
        if (stack.back().source == nullptr) {
            close_frame(stack);
        } else {
            replay_step(reader, stack, places);
        }
    }
    places.finish();
}

}  // namespace

void search_dir(const std::string& dir) {
    try {
        dir_node root;
        std::string why;
        root.handle = sys().open_root(dir, &why);
        if (root.handle) {
            root.id = sys().dir_identity(*root.handle);
        } else {
            keep_failure(root, why);
        }
        const scope_rules rules(options.scope, platform_dialect());
        std::optional<scope_filter> filter;
        if (!rules.lists_everything()) filter.emplace(rules, root.id.device);
        tree_reader reader(sys().worker_threads(), filter ? &*filter : nullptr);
        reader.read(root);
        merge_tree(reader, root, dir);
    } catch (const std::bad_alloc&) {
        write_out("search_dir: memory allocation failure\n");
        sys().exit_process(-1);
    } catch (const too_many_devices&) {
        exit_for_too_many_devices();
    }
}

void forget_walked_dirs() { walked_dirs().clear(); }

}  // namespace vemo
