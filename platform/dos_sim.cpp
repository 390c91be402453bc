/*
 * Simulates a DOS machine in memory: drives with a tree of nodes each, a console, and faults and
 * changes that a test arranges beforehand. A path is resolved to a drive and names, and walk turns
 * these into nodes. The services of the platform work from directory handles, which keep a path
 * and an identity and are checked against the tree at each use, so that changes made meanwhile are
 * noticed. Those services hold a recursive lock, since they call one another and run a test's
 * actions, which may come back into the simulator.
 */
#include "platform/dos_sim.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace vemo {

namespace {
// Why a directory could not be reached or read, as DOS words it.
constexpr const char* PATH_NOT_FOUND = "Path not found";
constexpr const char* SECTOR_NOT_FOUND = "Sector not found";

// Adds a carriage return before each line feed, even one that already has one, so without_crlf
// gives back exactly the text written: "\r\n" is recorded as "\r\r\n" and read back as "\r\n".
std::string with_crlf(std::string_view text) {
    std::string s;
    s.reserve(text.size());
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

// Drops a carriage return only when a line feed follows it directly; one standing alone is part of
// the text and stays.
std::string without_crlf(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        s += text[i];
    }
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// Expects names already in upper case, as resolve makes them, so small letters are refused. The
// test for the zero character is needed because strchr also finds the end of its string.
bool is_name_char(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// Splits at the first dot into at most 8 and 3 characters. "A." is refused for its empty
// extension, and "A.B.C" because the rest, "B.C", holds a dot, which is no name character.
bool is_valid_name(const std::string& name) {
    std::size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    return std::all_of(base.begin(), base.end(), is_name_char) &&
           std::all_of(ext.begin(), ext.end(), is_name_char);
}

// Keeps empty parts: a doubled or closing backslash gives an empty name, which is_valid_name
// refuses, so resolve finds no path in "C:\T\".
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\\', start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// A search for the volume label alone finds it whatever its other bits.
bool passes_search_mask(std::uint8_t attrib, std::uint8_t mask) {
    if (mask == ATTR_VOLUME) return (attrib & ATTR_VOLUME) != 0;
    return passes_mask(attrib, mask);
}

// Reports a mistake in a test's own set-up. It throws, so that a mistyped path cannot pass for a
// file that the simulated machine merely lacks.
[[noreturn]] void reject(const std::string& what, const std::string& path) {
    throw std::invalid_argument("dos_sim: " + what + ": " + path);
}

}  // namespace

// A file, directory or volume label without its name: names stand in the parent's entries, so one
// node may be reached under several. Removing a name leaves the node in nodes_, so an open file
// that refers to it stays valid.
struct dos_sim::node {
    find_record rec;  // its stamp counts the changes made to the node
    std::string contents;
    // False for a file that has only a size: its bytes read as zeros and take no memory. rewrite
    // sets it when real contents arrive.
    bool stored = true;
    std::vector<entry> children;           // in the order they were made
    std::map<std::string, node*> by_name;  // the same, volume label excepted
    unsigned owner = 0;

    bool is_dir() const { return (rec.attrib & ATTR_DIRECTORY) != 0; }
    node* child(const std::string& name) const {
        auto found = by_name.find(name);
        return found == by_name.end() ? nullptr : found->second;
    }
    // links counts the names of the node, one up here and one down in remove_child. A volume label
    // goes into children but not into by_name, so no path leads to it although listings can show
    // it.
    void add_child(const std::string& name, node& target) {
        children.push_back({name, &target});
        if ((target.rec.attrib & ATTR_VOLUME) == 0) by_name[name] = &target;
        ++target.rec.links;
    }
    // As a host does, removing a name moves the file's change time on.
    void remove_child(const std::string& name) {
        // The name must exist, as target is used unchecked; callers look it up first. It is
        // fetched before the erasing, after which the name no longer leads to it.
        node* target = child(name);
        by_name.erase(name);
        // A volume label may bear the same name as a file, so labels are passed over; otherwise
        // the label's entry could go in place of the file's.
        children.erase(std::find_if(children.begin(), children.end(), [&](const entry& e) {
            return e.name == name && (e.target->rec.attrib & ATTR_VOLUME) == 0;
        }));
        --target->rec.links;
        ++target->rec.stamp.changed_ns;
    }
};

class dos_sim::sim_file : public open_file {
public:
    // The fault is a copy taken at the opening: one arranged later for the path does not reach
    // this handle. The count of open files needs no lock here, because open_read builds the handle
    // while holding it.
    sim_file(dos_sim& sim, node& n, std::string path, read_fault fault)
        : sim_(sim), node_(n), path_(std::move(path)), fault_(fault) {
        ++sim_.files_open_;
    }
    ~sim_file() override {
        std::lock_guard<std::recursive_mutex> hold(sim_.lock_);
        --sim_.files_open_;
    }
    std::int64_t size() override { return node_.rec.size; }
    // The test's action runs before the bytes are chosen, so what it changes is already seen by
    // this read. The record keeps the size asked for beside the result, failures included.
    std::int64_t read(std::byte* buffer, std::size_t n) override {
        std::lock_guard<std::recursive_mutex> hold(sim_.lock_);
        sim_.run_read_action(path_, pos_);
        std::int64_t result = deliver(buffer, n);
        sim_.reads_.push_back({path_, n, result});
        return result;
    }
    // Moves the handle's own position, so a plain read after it goes on from where this one ended.
    // read takes the lock a second time, which the recursive mutex allows.
    std::int64_t read_at(std::byte* buffer, std::size_t n, std::int64_t offset) override {
        std::lock_guard<std::recursive_mutex> hold(sim_.lock_);
        pos_ = offset;
        return read(buffer, n);
    }
    std::optional<file_status> status() override {
        std::lock_guard<std::recursive_mutex> hold(sim_.lock_);
        return file_status{node_.rec.id, node_.rec.size, node_.rec.stamp, node_.rec.links};
    }

private:
    // Faults bite at exact offsets, because a read that would cross one is cut short before it.
    // With fail_after 5, a read of 8 bytes from the start gives 5, and the next one gives -1. A
    // change at 6 works alike: 6 old bytes first, then the new contents from offset 6.
    std::int64_t deliver(std::byte* buffer, std::size_t n) {
        if (fault_.fail_after >= 0 && pos_ >= fault_.fail_after) return -1;
        if (fault_.change_after >= 0 && pos_ >= fault_.change_after) {
            // Cleared before the rewriting, so that the change happens once and its offset no
            // longer cuts the reads that follow.
            fault_.change_after = -1;
            sim_.rewrite(node_, std::move(fault_.new_contents));
        }
        // Taken after a possible rewriting, so the new size counts. Each fault still ahead can
        // only lower this end.
        std::int64_t end = node_.rec.size;
        if (fault_.change_after >= 0) end = std::min(end, fault_.change_after);
        if (fault_.end_after >= 0) end = std::min(end, fault_.end_after);
        if (fault_.fail_after >= 0) end = std::min(end, fault_.fail_after);
        std::size_t wanted = fault_.most != 0 ? std::min(n, fault_.most) : n;
        // A position past the end, as after the file was rewritten shorter, would give a negative
        // count; it becomes 0, the answer at the end of a file.
        auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(end - pos_, 0, static_cast<std::int64_t>(wanted)));
        if (node_.stored) {
            auto from = static_cast<std::size_t>(pos_);
            count = std::min(count, node_.contents.size() - std::min(from, node_.contents.size()));
            std::memcpy(buffer, node_.contents.data() + from, count);
        } else {
            std::memset(buffer, 0, count);
        }
        pos_ += static_cast<std::int64_t>(count);
        return static_cast<std::int64_t>(count);
    }

    dos_sim& sim_;
    node& node_;
    std::string path_;
    read_fault fault_;
    std::int64_t pos_ = 0;
};

// Makes each drive from A to the last one, indexed from 0, with an empty root. The current drive
// is C where there is one and A otherwise: 'D' gives four drives with C current, 'B' gives two
// with A current.
dos_sim::dos_sim(char last_drive) {
    char last = upper(std::string(1, last_drive))[0];
    if (last < 'A' || last > 'Z') reject("no such last drive", std::string(1, last_drive));
    for (int d = 0; d <= last - 'A'; ++d) {
        drive_state state;
        state.root = &new_node(d, ATTR_DIRECTORY, default_date, default_time);
        drives_.push_back(state);
    }
    current_drive_ = last >= 'C' ? 2 : 0;
}

dos_sim::~dos_sim() = default;

// --- console ----------------------------------------------------------------

std::string dos_sim::out_text() const { return without_crlf(out_); }
std::string dos_sim::err_text() const { return without_crlf(err_); }
std::string dos_sim::merged_text() const { return without_crlf(merged_); }
void dos_sim::clear_output() {
    out_.clear();
    err_.clear();
    merged_.clear();
}
// Starts again at the first character, so input not yet read from an earlier text is dropped.
void dos_sim::set_input(std::string text) {
    input_ = std::move(text);
    input_pos_ = 0;
}
void dos_sim::on_input(std::function<void()> action) { input_action_ = std::move(action); }

// The limit counts recorded bytes, carriage returns included, and a text that would pass it is
// refused whole. With a limit of 5, "abc\n" just fits. Once a write has failed, every later one
// fails too, even an empty one, and flush_out reports it.
bool dos_sim::write_out(std::string_view text) {
    std::string recorded = with_crlf(text);
    output_failed_ = output_failed_ ||
                     (output_limit_ && out_.size() + recorded.size() > *output_limit_);
    if (output_failed_) return false;
    out_ += recorded;
    // write_err adds to the merged text as well, so this part is done under the lock.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    merged_ += recorded;
    return true;
}

bool dos_sim::flush_out() {
    ++flushes_;
    return !output_failed_;
}

void dos_sim::fail_output_after(std::size_t bytes) { output_limit_ = bytes; }
void dos_sim::write_err(std::string_view text) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    err_ += with_crlf(text);
    merged_ += with_crlf(text);
}

// The action runs once, before the first character is fetched, and may itself set the input that
// this call then reads. Characters are returned as 0 to 255, so that the byte 255 is not taken for
// the -1 of the end.
int dos_sim::read_char() {
    if (input_action_) std::exchange(input_action_, nullptr)();
    if (input_pos_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[input_pos_++]);
}

// Throws instead of ending the process, so control comes back to the test with the status, and the
// objects on the way are destroyed.
void dos_sim::exit_process(int status) { throw simulated_exit{status}; }

// --- paths --------------------------------------------------------------------

std::optional<dos_sim::location> dos_sim::resolve(const std::string& path) const {
    // Works on the text alone and does not ask whether the names exist. With C:\T current, "..\A"
    // becomes the name A under the root of C; "D:" alone is D's own current directory; ".." above
    // a root gives no location.
    std::string rest = upper(path);
    location loc{current_drive_, {}};
    if (rest.size() >= 2 && rest[1] == ':') {
        loc.drive = rest[0] - 'A';
        rest.erase(0, 2);
    }
    // A character before the colon that is no drive letter lands outside the range. The range must
    // be tested before drives_ is indexed.
    if (loc.drive < 0 || loc.drive >= static_cast<int>(drives_.size()) ||
        !drives_[loc.drive].present) {
        return std::nullopt;
    }
    if (rest.empty()) {
        loc.names = drives_[loc.drive].cwd;
        return loc;
    }
    if (rest[0] == '\\') {
        rest.erase(0, 1);
        if (rest.empty()) return loc;
    } else {
        loc.names = drives_[loc.drive].cwd;
    }
    for (const std::string& name : split(rest)) {
        if (name == ".") continue;
        if (name == "..") {
            if (loc.names.empty()) return std::nullopt;
            loc.names.pop_back();
        } else if (is_valid_name(name)) {
            loc.names.push_back(name);
        } else {
            return std::nullopt;
        }
    }
    return loc;
}

// For paths a test gives: they must start with a drive and a backslash, so that what a test builds
// does not depend on the current directory.
dos_sim::location dos_sim::resolve_or_throw(const std::string& path) const {
    auto loc = resolve(path);
    if (!loc || path.size() < 3 || path[1] != ':' || path[2] != '\\') {
        reject("not an absolute path on an existing drive", path);
    }
    return *loc;
}

// Returns the nodes from the root down to the target, one more than there are names, so that the
// parent is the last but one. The result is empty when a name is missing or a file stands where a
// directory is needed; the root alone gives one node.
std::vector<dos_sim::node*> dos_sim::walk(const location& loc) const {
    std::vector<node*> chain{drives_[loc.drive].root};
    for (const std::string& name : loc.names) {
        node* next = chain.back()->is_dir() ? chain.back()->child(name) : nullptr;
        if (next == nullptr) return {};
        chain.push_back(next);
    }
    return chain;
}

dos_sim::node* dos_sim::find_node(const std::string& path) const {
    auto loc = resolve(path);
    if (!loc) return nullptr;
    auto chain = walk(*loc);
    return chain.empty() ? nullptr : chain.back();
}

dos_sim::node& dos_sim::node_or_throw(const std::string& path) const {
    auto chain = walk(resolve_or_throw(path));
    if (chain.empty()) reject("no such file or directory", path);
    return *chain.back();
}

// The one spelling under which faults, actions and cached records are filed. A root keeps its
// backslash, as in "C:\", while other paths end without one, so keys must come through here to be
// found.
std::string dos_sim::full_path(const location& loc) const {
    std::string s{static_cast<char>('A' + loc.drive), ':'};
    if (loc.names.empty()) return s + '\\';
    for (const std::string& name : loc.names) s += '\\' + name;
    return s;
}

std::string dos_sim::record_path(const std::string& path) const {
    auto loc = resolve(path);
    return loc ? full_path(*loc) : path;
}

// --- building -----------------------------------------------------------------

dos_sim::node& dos_sim::new_node(int drive, std::uint8_t attrib, std::uint16_t date,
                                 std::uint16_t time) {
    // The drive's number serves as the device, and the inode comes from that device's own count.
    // The node is held by pointer, so the reference returned stays good when nodes_ grows.
    auto n = std::make_unique<node>();
    n->rec.attrib = attrib;
    n->rec.date = date;
    n->rec.time = time;
    const auto device = static_cast<std::uint64_t>(drive);
    n->rec.id = {device, take_inode(device)};
    nodes_.push_back(std::move(n));
    return *nodes_.back();
}

// Makes the directories missing above the last name and returns the one that is to hold it. For
// C:\T\A\X.TXT these are T and A; X.TXT itself is left to the caller.
dos_sim::node& dos_sim::make_parents(const location& loc) {
    node* dir = drives_[loc.drive].root;
    for (std::size_t i = 0; i + 1 < loc.names.size(); ++i) {
        node* next = dir->child(loc.names[i]);
        if (next == nullptr) {
            next = &new_node(loc.drive, ATTR_DIRECTORY, default_date, default_time);
            dir->add_child(loc.names[i], *next);
        } else if (!next->is_dir()) {
            reject("a file stands in the way", full_path(loc));
        }
        dir = next;
    }
    return *dir;
}

// Gives an existing node a further name; files, links, aliases and moves all come in here. The
// root and names already taken are refused, so a name is not given twice in one directory.
void dos_sim::add_entry(const std::string& path, node& target) {
    location loc = resolve_or_throw(path);
    if (loc.names.empty() || !walk(loc).empty()) reject("path exists", path);
    make_parents(loc).add_child(loc.names.back(), target);
}

void dos_sim::add_node(const std::string& path, std::uint8_t attrib, std::uint16_t date,
                       std::uint16_t time, std::string contents, std::int64_t size,
                       bool stored) {
    node& n = new_node(resolve_or_throw(path).drive, attrib, date, time);
    n.contents = std::move(contents);
    n.rec.size = size;
    n.stored = stored;
    add_entry(path, n);
}

void dos_sim::add_dir(const std::string& path, std::uint16_t date, std::uint16_t time,
                      std::uint8_t attrib) {
    add_node(path, attrib | ATTR_DIRECTORY, date, time, {}, 0, true);
}

void dos_sim::add_file(const std::string& path, std::string contents, std::uint16_t date,
                       std::uint16_t time, std::uint8_t attrib) {
    if (attrib & (ATTR_DIRECTORY | ATTR_VOLUME)) reject("not a file's attributes", path);
    auto size = static_cast<std::int64_t>(contents.size());
    add_node(path, attrib, date, time, std::move(contents), size, true);
}

// For sizes too large to hold: no contents are stored, and reads deliver zeros up to size.
void dos_sim::add_sized_file(const std::string& path, std::int64_t size, std::uint16_t date,
                             std::uint16_t time, std::uint8_t attrib) {
    if (attrib & (ATTR_DIRECTORY | ATTR_VOLUME)) reject("not a file's attributes", path);
    add_node(path, attrib, date, time, {}, size, false);
}

// The alias shares the directory's node, so both paths show one identity and the same children. It
// may stand below its own target and so make a tree without end, as C:\T\A\LOOP for C:\T would.
void dos_sim::add_alias(const std::string& path, const std::string& target) {
    node& dir = node_or_throw(target);
    if (!dir.is_dir()) reject("alias of a file", target);
    add_entry(path, dir);
}

void dos_sim::add_link(const std::string& path, const std::string& target) {
    node& file = node_or_throw(target);
    if (file.is_dir() || (file.rec.attrib & ATTR_VOLUME)) reject("link to no file", target);
    add_entry(path, file);
    // A new link changes the file's status but not its contents, so only the change time moves;
    // the modification time stays.
    ++file.rec.stamp.changed_ns;
}

// The new name is added before the old one goes, so a refused target leaves the file where it was.
// The link count ends as it began, while the change time moves on by one.
void dos_sim::move(const std::string& from, const std::string& to) {
    node& n = node_or_throw(from);
    add_entry(to, n);
    remove(from);
}

// A label has up to 11 characters and is stored as an 8.3 name: "MYDISKLABEL" becomes
// "MYDISKLA.BEL". An existing label is renamed rather than joined by a second.
void dos_sim::set_volume_label(char drive, const std::string& label) {
    std::string name = upper(label);
    if (name.empty() || name.size() > 11) reject("bad volume label", label);
    if (name.size() > 8) name = name.substr(0, 8) + "." + name.substr(8);
    int d = resolve_or_throw(std::string{drive, ':', '\\'}).drive;
    node& root = *drives_[d].root;
    for (entry& e : root.children) {
        if (e.target->rec.attrib & ATTR_VOLUME) {
            e.name = name;
            return;
        }
    }
    root.add_child(name, new_node(d, ATTR_VOLUME, default_date, default_time));
}

// Only marks the drive: its nodes stay, but resolve finds no path on it from then on. select_drive
// goes on counting it, so the letters of the drives after it do not shift.
void dos_sim::remove_drive(char drive) {
    int d = resolve_or_throw(std::string{drive, ':', '\\'}).drive;
    if (d == current_drive_) reject("the current drive cannot go", std::string(1, drive));
    drives_[d].present = false;
}

void dos_sim::set_current_dir(const std::string& path) {
    location loc = resolve_or_throw(path);
    if (!node_or_throw(path).is_dir()) reject("not a directory", path);
    current_drive_ = loc.drive;
    drives_[loc.drive].cwd = loc.names;
}

// --- changing and inspecting --------------------------------------------------

void dos_sim::remove(const std::string& path) {
    // A chain shorter than two nodes means a missing path or a root, which has no parent to be
    // taken from. A directory goes with everything below it.
    location loc = resolve_or_throw(path);
    auto chain = walk(loc);
    if (chain.size() < 2) reject("no removable entry", path);
    chain[chain.size() - 2]->remove_child(loc.names.back());
}

// Changes the device and keeps the inode, so a file can be made to look as if it lay elsewhere
// than its directory; link_over then answers other_device.
void dos_sim::set_device(const std::string& path, std::uint64_t device) {
    node& n = node_or_throw(path);
    if (n.is_dir()) reject("a directory keeps its drive's device", path);
    n.rec.id.device = device;
}

// Gives the directory and everything below it fresh identities on the new device. Names and
// contents stay, but a directory handle opened earlier on a trusted device no longer matches its
// identity. Volume labels are left out.
void dos_sim::mount_device(const std::string& path, std::uint64_t device) {
    node& top = node_or_throw(path);
    if (!top.is_dir()) reject("no directory", path);
    std::vector<node*> pending{&top};
    while (!pending.empty()) {
        node* n = pending.back();
        pending.pop_back();
        n->rec.id = {device, take_inode(device)};
        for (const entry& e : n->children) {
            if ((e.target->rec.attrib & ATTR_VOLUME) == 0) pending.push_back(e.target);
        }
    }
}

// Swaps two files through a third name and puts back the stamps, which each move changes. They are
// copied first and return to their own nodes, so what differs afterwards is which node stands
// under which name.
void dos_sim::exchange_unseen(const std::string& a, const std::string& b) {
    node& first = node_or_throw(a);
    node& second = node_or_throw(b);
    const change_stamp stamps[] = {first.rec.stamp, second.rec.stamp};
    const std::string aside = a.substr(0, a.rfind('\\') + 1) + "~EXCHNG~.TMP";
    move(a, aside);
    move(b, a);
    move(aside, b);
    first.rec.stamp = stamps[0];
    second.rec.stamp = stamps[1];
}

void dos_sim::set_untrusted_device(std::uint64_t device) { untrusted_devices_.insert(device); }

// Gives a new inode number to what is otherwise the same node. A directory may change its number
// only on an untrusted device, where is_directory_known does not go by the inode.
void dos_sim::renumber(const std::string& path) {
    node& n = node_or_throw(path);
    if (n.is_dir() && untrusted_devices_.count(n.rec.id.device) == 0) {
        reject("a directory keeps its inode on a trusted device", path);
    }
    n.rec.id.inode = take_inode(n.rec.id.device);
}

// Freezes the entry as the tree shows it now. Listings and query_entry go on giving this record
// whatever happens to the file, while true_entry looks past it.
void dos_sim::cache_record(const std::string& path) {
    location loc = resolve_or_throw(path);
    const std::optional<find_record> now = true_entry(path);
    if (!now || (now->attrib & ATTR_DIRECTORY)) reject("no file", path);
    loc.names.pop_back();
    cached_[full_path(loc)][now->name] = *now;
}

// The record must be taken before the move, while the old name still leads to the file. Afterwards
// the cache shows the old name with the old inode, and the file stands under the new name with
// another.
void dos_sim::move_behind_cache(const std::string& from, const std::string& to) {
    cache_record(from);
    node& n = node_or_throw(from);
    move(from, to);
    n.rec.id.inode = take_inode(n.rec.id.device);
}

// The cache keeps the old size and times while the file itself changes. With moved, the new times
// stay; otherwise the date and modification time are put back and only the change time tells, and
// with all_restored that goes back too.
void dos_sim::rewrite_behind_cache(const std::string& path, std::string contents, times_after times) {
    cache_record(path);
    node& n = node_or_throw(path);
    const find_record before = n.rec;
    set_contents(path, std::move(contents));
    if (times == times_after::moved) return;
    n.rec.date = before.date;
    n.rec.time = before.time;
    n.rec.stamp.modified_ns = before.stamp.modified_ns;
    if (times == times_after::all_restored) n.rec.stamp = before.stamp;
}

bool dos_sim::attributes_trusted(std::uint64_t device) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return untrusted_devices_.count(device) == 0;
}

// Moves the change time alone, as a change of attributes touches no contents.
void dos_sim::set_attrib(const std::string& path, std::uint8_t attrib) {
    node& n = node_or_throw(path);
    if ((attrib & ATTR_DIRECTORY) != (n.rec.attrib & ATTR_DIRECTORY)) {
        reject("the directory bit cannot change", path);
    }
    n.rec.attrib = attrib;
    ++n.rec.stamp.changed_ns;
}

void dos_sim::set_contents(const std::string& path, std::string contents) {
    node& n = node_or_throw(path);
    if (n.is_dir()) reject("not a file", path);
    rewrite(n, std::move(contents));
}

// Also called from a read in progress to change the file under its reader. A file that had only a
// size holds real bytes afterwards.
void dos_sim::rewrite(node& n, std::string contents) {
    n.rec.size = static_cast<std::int64_t>(contents.size());
    n.contents = std::move(contents);
    n.stored = true;
    ++n.rec.stamp.modified_ns;
    ++n.rec.stamp.changed_ns;
}

void dos_sim::set_timestamp(const std::string& path, std::uint16_t date, std::uint16_t time) {
    node& n = node_or_throw(path);
    n.rec.date = date;
    n.rec.time = time;
    ++n.rec.stamp.modified_ns;
    ++n.rec.stamp.changed_ns;
}

void dos_sim::touch(const std::string& path) {
    node& n = node_or_throw(path);
    ++n.rec.stamp.modified_ns;
    ++n.rec.stamp.changed_ns;
}

bool dos_sim::exists(const std::string& path) const { return find_node(path) != nullptr; }

file_identity dos_sim::identity(const std::string& path) const { return node_or_throw(path).rec.id; }

std::string dos_sim::contents(const std::string& path) const {
    const node& n = node_or_throw(path);
    if (n.is_dir()) reject("not a file", path);
    // A file without stored bytes is built here in full, size zeros, so this costs the memory that
    // add_sized_file saves.
    return n.stored ? n.contents : std::string(static_cast<std::size_t>(n.rec.size), '\0');
}

// --- faults and records ---------------------------------------------------------

void dos_sim::fail_open(const std::string& path) {
    failing_opens_.insert(full_path(resolve_or_throw(path)));
}
void dos_sim::fail_open_number(int n) {
    // Counts from now: n = 1 is the next attempt, whatever was opened before. Attempts that fail
    // for another reason count as well.
    failing_open_numbers_.insert(open_number_ + static_cast<std::uint64_t>(n));
}
void dos_sim::fail_reads(const std::string& path, std::int64_t after) {
    // Each kind of read fault sets its own field of one record per path, so several can act
    // together. They take effect from the next opening of the path.
    read_faults_[full_path(resolve_or_throw(path))].fail_after = after;
}
void dos_sim::on_read(const std::string& path, std::int64_t after, std::function<void()> action) {
    read_actions_[full_path(resolve_or_throw(path))] = {after, std::move(action)};
}
void dos_sim::run_read_action(const std::string& path, std::int64_t pos) {
    const auto action = read_actions_.find(path);
    // Waits for the first read that starts at or past the position: an action at 6 does not run
    // for a read that starts at 4, even one that reaches past 6.
    if (action == read_actions_.end() || pos < action->second.first) return;
    // Taken out of the map before it runs, because the action may arrange another for the same
    // path, which erasing afterwards would lose.
    const std::function<void()> run = std::move(action->second.second);
    read_actions_.erase(action);
    run();
}
void dos_sim::on_list(const std::string& path, std::function<void()> action) {
    list_actions_[full_path(resolve_or_throw(path))] = std::move(action);
}

void dos_sim::on_delete(std::function<void()> action) { delete_action_ = std::move(action); }

void dos_sim::end_reads(const std::string& path, std::int64_t after) {
    read_faults_[full_path(resolve_or_throw(path))].end_after = after;
}
void dos_sim::change_during_read(const std::string& path, std::int64_t after, std::string contents) {
    read_fault& fault = read_faults_[full_path(resolve_or_throw(path))];
    fault.change_after = after;
    fault.new_contents = std::move(contents);
}
void dos_sim::limit_reads(const std::string& path, std::size_t most) {
    read_faults_[full_path(resolve_or_throw(path))].most = most;
}
void dos_sim::fail_allocation_number(int n) {
    failing_allocation_numbers_.insert(allocation_number_ + static_cast<std::uint64_t>(n));
}
void dos_sim::fail_allocations_from(std::size_t size) { failing_allocation_size_ = size; }
void dos_sim::fail_list(const std::string& path) {
    const node& dir = node_or_throw(path);
    if (!dir.is_dir()) reject("not a directory", path);
    // Kept by identity and not by path, so the failure shows under each alias of the directory and
    // follows it when it is moved.
    failing_lists_.insert({dir.rec.id.device, dir.rec.id.inode});
}
void dos_sim::fail_delete(const std::string& path) {
    failing_deletes_.insert(full_path(resolve_or_throw(path)));
}

void dos_sim::fail_link(const std::string& path, link_step step) {
    failing_links_.insert({full_path(resolve_or_throw(path)), step});
}

void dos_sim::set_owner(const std::string& path, unsigned owner) { node_or_throw(path).owner = owner; }

// Empties the records only. Faults, pending actions and the running numbers of opens and
// allocations stay as they are.
void dos_sim::clear_records() {
    searches_.clear();
    opens_.clear();
    reads_.clear();
    deletes_.clear();
    allocations_.clear();
}

// --- platform services ----------------------------------------------------------

find_record dos_sim::record_of(const entry& e) const {
    // The node does not know under which of its names it was found, so the name is filled in from
    // the entry.
    find_record rec = e.target->rec;
    rec.name = e.name;
    return rec;
}

// Below a root the entries "." and ".." come first, then the children in the order they were made.
// ".." is the directory above on this path, so under an alias it is the alias's parent. The mask
// is applied to all of them.
std::vector<find_record> dos_sim::listing(const location& dir, const std::vector<node*>& chain,
                                          std::uint8_t mask) const {
    std::vector<entry> entries;
    if (!dir.names.empty()) {
        entries.push_back({".", chain.back()});
        entries.push_back({"..", chain[chain.size() - 2]});
    }
    const auto& children = chain.back()->children;
    entries.insert(entries.end(), children.begin(), children.end());
    std::vector<find_record> records;
    for (const entry& e : entries) {
        if (passes_search_mask(e.target->rec.attrib, mask)) records.push_back(record_of(e));
    }
    return records;
}

class dos_sim::sim_saved_dir : public saved_dir {
public:
    sim_saved_dir(dos_sim& sim, std::string path) : sim_(sim), path_(std::move(path)) {}
    // Brings back the directory on its own drive only; which drive is current is left as it is.
    int restore() override { return sim_.change_dir(path_); }

private:
    dos_sim& sim_;
    std::string path_;
};

// Walks the stored path afresh at each use, so a directory that was removed, moved or replaced
// since the handle was made is noticed. A path that is gone and a path that now leads to another
// directory give different reasons; on success why is not touched.
dos_sim::node* dos_sim::reach(dir_handle dir, const char** why) const {
    auto chain = dir < dirs_.size() ? walk(dirs_[dir].loc) : decltype(walk(dirs_[dir].loc)){};
    if (chain.empty()) {
        if (why != nullptr) *why = PATH_NOT_FOUND;
        return nullptr;
    }
    if (!is_directory_known(*chain.back(), dirs_[dir].id)) {
        if (why != nullptr) *why = DIRECTORY_CHANGED;
        return nullptr;
    }
    return chain.back();
}

bool dos_sim::is_directory_known(const node& n, const file_identity& id) const {
    if (!n.is_dir()) return false;
    // On a device that renumbers, a directory is its path on its device.
    if (untrusted_devices_.count(id.device) != 0) return n.rec.id.device == id.device;
    return n.rec.id == id;
}

// On a trusted device this is the inode. Elsewhere the number belongs to the path and has its top
// bit set: the first path gets that bit plus 1, the second plus 2, and a path asked for again
// keeps its number, even after renumber.
file_identity dos_sim::identity_by_path(const location& loc, const node& n) {
    if (untrusted_devices_.count(n.rec.id.device) == 0) return n.rec.id;
    // Numbered as no inode is, one number a path.
    const auto [at, added] =
        dir_numbers_.try_emplace(full_path(loc), (std::uint64_t{1} << 63) | (dir_numbers_.size() + 1));
    static_cast<void>(added);
    return {n.rec.id.device, at->second};
}

std::string dos_sim::path_in(dir_handle dir, const std::string& name) const {
    location loc = dirs_.at(dir).loc;
    loc.names.push_back(upper(name));
    return full_path(loc);
}

// Each call makes a new handle, even for a path registered before. Handles are positions in dirs_,
// where entries are only appended, so an old handle keeps its meaning.
std::optional<dir_handle> dos_sim::register_dir(const location& loc) {
    auto chain = walk(loc);
    if (chain.empty() || !chain.back()->is_dir()) return std::nullopt;
    dirs_.push_back({loc, identity_by_path(loc, *chain.back())});
    return static_cast<dir_handle>(dirs_.size() - 1);
}

std::optional<dir_handle> dos_sim::open_root(const std::string& path, std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto loc = resolve(path);
    std::optional<dir_handle> root = loc ? register_dir(*loc) : std::nullopt;
    if (!root && why != nullptr) *why = PATH_NOT_FOUND;
    return root;
}

// The parent is checked first, then the node now under the entry's name is compared with the
// identity listed. A directory replaced between the listing and the entering is therefore refused
// as changed instead of being walked in its place.
std::optional<dir_handle> dos_sim::enter_dir(dir_handle parent, const find_record& entry,
                                             std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::optional<dir_handle> dir;
    const char* failure = PATH_NOT_FOUND;
    if (reach(parent, &failure) != nullptr) {
        // A copy, because a name is added to it, and because register_dir may move the elements of
        // dirs_.
        location loc = dirs_[parent].loc;
        loc.names.push_back(entry.name);
        auto chain = walk(loc);
        if (chain.empty()) {
            failure = PATH_NOT_FOUND;
        } else if (!is_directory_known(*chain.back(), entry.id)) {
            failure = DIRECTORY_CHANGED;
        } else {
            dir = register_dir(loc);
        }
    }
    if (!dir && why != nullptr) *why = failure;
    return dir;
}



file_identity dos_sim::dir_identity(dir_handle dir) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return dirs_.at(dir).id;
}

bool dos_sim::list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                       std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    out.clear();
    const location& loc = dirs_.at(dir).loc;
    const std::string path = full_path(loc);
    // Recorded before anything can fail, so refused listings appear among the searches too.
    searches_.push_back(path + (loc.names.empty() ? "" : "\\") + "*.*");
    const char* failure = nullptr;
    const node* reached = reach(dir, &failure);
    if (reached != nullptr && failing_lists_.count({reached->rec.id.device, reached->rec.id.inode}) != 0) {
        failure = SECTOR_NOT_FOUND;
    }
    if (failure != nullptr) {
        if (why != nullptr) *why = failure;
        return false;
    }
    out = listing(loc, walk(loc), mask);
    if (!cached_.empty()) show_cached(path, out);
    // The listing is complete before the action runs, so what the action does is not in it. A file
    // moved on from here to a directory listed later is thus seen twice.
    auto action = list_actions_.find(path);
    if (action != list_actions_.end()) {
        const std::function<void()> run = std::move(action->second);
        list_actions_.erase(action);
        run();
    }
    return true;
}

// A drive that does not exist or was removed leaves the current one as it is. The answer is the
// number of drives either way, so a caller learns of a refusal by asking for the current
// directory.
int dos_sim::select_drive(int drive) {
    if (drive >= 0 && drive < static_cast<int>(drives_.size()) && drives_[drive].present) {
        current_drive_ = drive;
    }
    return static_cast<int>(drives_.size());
}

std::string dos_sim::current_dir() {
    return full_path({current_drive_, drives_[current_drive_].cwd});
}

// Changes the current directory of the drive named in the path, not the current drive: with C
// current, "D:\T" affects only later paths relative to D. An empty path is refused, though resolve
// would take it for the current directory.
int dos_sim::change_dir(const std::string& path) {
    auto loc = path.empty() ? std::nullopt : resolve(path);
    if (!loc) return -1;
    auto chain = walk(*loc);
    if (chain.empty() || !chain.back()->is_dir()) return -1;
    drives_[loc->drive].cwd = loc->names;
    return 0;
}

bool dos_sim::path_exists(const std::string& path) { return find_node(path) != nullptr; }

std::optional<unsigned> dos_sim::query_status(const std::string& path) {
    // A root has no entry under a name, so it gives no status here, although path_exists finds it.
    auto rec = query_entry(path);
    if (!rec) return std::nullopt;
    return (rec->attrib & ATTR_DIRECTORY) ? MODE_DIRECTORY : 0u;
}

// Lays the cached records over the true listing: a name still there shows its old record, and one
// that has gone is added at the end, as if it still stood in the directory.
void dos_sim::show_cached(const std::string& dir_path, std::vector<find_record>& out) const {
    const auto dir = cached_.find(dir_path);
    if (dir == cached_.end()) return;
    for (const auto& [name, record] : dir->second) {
        const std::string& wanted = name;
        const auto listed = std::find_if(out.begin(), out.end(), [&](const find_record& r) { return r.name == wanted; });
        if (listed == out.end()) {
            out.push_back(record);
        } else {
            *listed = record;
        }
    }
}

// Answers as a host with cached attributes would: a record frozen by cache_record wins over the
// tree, even when the file has gone.
std::optional<find_record> dos_sim::query_entry(const std::string& path) const {
    if (!cached_.empty()) {
        if (auto loc = resolve(path); loc && !loc->names.empty()) {
            const std::string name = loc->names.back();
            loc->names.pop_back();
            const auto dir = cached_.find(full_path(*loc));
            if (dir != cached_.end() && dir->second.count(name) != 0) return dir->second.at(name);
        }
    }
    return true_entry(path);
}

std::optional<find_record> dos_sim::true_entry(const std::string& path) const {
    auto loc = resolve(path);
    if (!loc || loc->names.empty()) return std::nullopt;
    auto chain = walk(*loc);
    if (chain.empty()) return std::nullopt;
    return record_of({loc->names.back(), chain.back()});
}

std::unique_ptr<saved_dir> dos_sim::save_current_dir() {
    return std::make_unique<sim_saved_dir>(*this, current_dir());
}

bool dos_sim::open_fails(const std::string& path) {
    // Counted before the test, so the first attempt after fail_open_number(1) is the one that
    // fails.
    ++open_number_;
    return failing_open_numbers_.count(open_number_) != 0 || failing_opens_.count(path) != 0;
}

std::unique_ptr<open_file> dos_sim::open_read(dir_handle dir, const char* name, std::string* why) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string where = path_in(dir, name);
    node* n = reach(dir) != nullptr ? find_node(where) : nullptr;
    // open_fails stands first because it counts the attempt; after a missing file had settled the
    // answer it would be skipped, and the numbers would shift.
    bool fails = open_fails(where) || n == nullptr || n->is_dir();
    opens_.push_back({where, !fails});
    if (fails) {
        if (why != nullptr) *why = n == nullptr ? "File not found" : "Access denied";
        return nullptr;
    }
    auto fault = read_faults_.find(where);
    if (fault == read_faults_.end()) return std::make_unique<sim_file>(*this, *n, where, read_fault{});
    // The handle takes its copy of the fault before the change is cleared in the map, so this file
    // will change under its reader and the next one opened will not.
    auto file = std::make_unique<sim_file>(*this, *n, where, fault->second);
    // A change during a read happens once, to the file opened next.
    fault->second.change_after = -1;
    return file;
}

// True only while the listed name still leads to the listed file and no attribute forbids removal.
// On a trusted device the cached record answers, so a change behind the cache goes unseen; on
// another the tree itself is asked, and a file that will not open counts as changed.
bool dos_sim::is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (reach(dir) == nullptr) return false;
    // Where the cache may be stale a host opens the file afresh.
    const std::string where = path_in(dir, listed.name);
    const bool trusted = attributes_trusted(listed.id.device);
    if (!trusted && failing_opens_.count(where) != 0) return false;
    auto now = trusted ? query_entry(where) : true_entry(where);
    return now && same_file_as_listed(*now, listed, done, trusted) &&
           (now->attrib & (ATTR_READ_ONLY | ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_VOLUME)) == 0;
}

// Checks and removes under one lock, so no other thread's locked call comes between. keep_last
// refuses to remove a file's only remaining name. Refused attempts are recorded too, but the
// test's action waits for the first that succeeds.
int dos_sim::delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                         bool keep_last) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string where = path_in(dir, listed.name);
    // Read before the removal, since note_own_unlink is given the count as it stood with this name
    // still there.
    const std::uint32_t links = reach(dir) != nullptr && find_node(where) ? find_node(where)->rec.links : 0;
    // A name only the cache still shows has nothing to remove.
    bool fails = links == 0 || !is_unchanged(dir, listed, done) || failing_deletes_.count(where) != 0 ||
                 (keep_last && links <= 1);
    if (!fails) {
        remove(where);
        note_own_unlink(done, links);
        // The frozen record goes with the file, or later listings would still show the deleted
        // name.
        if (auto cached = cached_.find(full_path(dirs_.at(dir).loc)); cached != cached_.end()) {
            cached->second.erase(upper(listed.name));
        }
    }
    deletes_.push_back({where, fails ? -1 : 0});
    if (!fails && delete_action_) std::exchange(delete_action_, {})();
    return fails ? -1 : 0;
}

// Replaces the member's name by a link to the keeper in steps that can be undone: checks, a link
// under a temporary name, the checks on the member again, and only then the exchange. Until the
// last step the member's own entry is untouched, so a refusal or a change leaves it in place.
action_result dos_sim::link_over(dir_handle keeper_dir, const find_record& keeper, own_links& keeper_done,
                                 dir_handle member_dir, const find_record& member, const own_unlinks& member_done) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    node* const kept_dir = reach(keeper_dir);
    node* const other_dir = reach(member_dir);
    const std::string member_path = path_in(member_dir, member.name);
    node* const kept = kept_dir != nullptr ? find_node(path_in(keeper_dir, keeper.name)) : nullptr;
    node* const other = other_dir != nullptr ? find_node(member_path) : nullptr;
    const auto now = kept != nullptr ? query_entry(path_in(keeper_dir, keeper.name)) : std::nullopt;
    const auto as_status = [](const find_record& r) { return file_status{r.id, r.size, r.stamp, r.links}; };
    if (other == nullptr || !now || (now->attrib & (ATTR_DIRECTORY | ATTR_VOLUME)) != 0 ||
        now->date != keeper.date || now->time != keeper.time ||
        !same_keeper_as_listed(as_status(*now), as_status(keeper), keeper_done, true)) {
        return {action_outcome::changed, 0, {}};
    }
    // Asked before the member is compared with its listing: two names of one node need no work,
    // whatever became of their stamps.
    if (kept == other) return {action_outcome::already, 0, {}};
    if (!is_unchanged(member_dir, member, member_done)) return {action_outcome::changed, 0, {}};
    constexpr std::uint8_t mode_bits = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;
    if (kept->rec.id.device != other->rec.id.device) return {action_outcome::other_device, 0, {}};
    if (kept->owner != other->owner) return {action_outcome::other_owner, 0, {}};
    if ((kept->rec.attrib & mode_bits) != (other->rec.attrib & mode_bits)) return {action_outcome::other_mode, 0, {}};
    if (failing_links_.count({member_path, link_step::link}) != 0) return {action_outcome::failed, 0, "Access denied"};

    // Taken before the temporary name adds a link. A keeper with one name goes from 1 to 2 with
    // the temporary, to 3 with the member's name, and back to 2 when the temporary goes.
    const std::uint32_t links_before = kept->rec.links;
    const std::string temporary = "VEMO" + std::to_string(++temporary_names_) + ".TMP";
    other_dir->add_child(temporary, *kept);
    ++kept->rec.stamp.changed_ns;
    if (link_made_action_) std::exchange(link_made_action_, {})();
    const bool refused = failing_links_.count({member_path, link_step::rename}) != 0;
    // The member, or the directory, may have changed while the link was made.
    if (refused || reach(member_dir) != other_dir || other_dir->child(temporary) != kept ||
        !is_unchanged(member_dir, member, member_done)) {
        // The temporary name is removed only if it still leads to the keeper; the action run above
        // may have removed it or put another file there.
        if (other_dir->child(temporary) == kept) other_dir->remove_child(temporary);
        return refused ? action_result{action_outcome::failed, 0, "Access denied"}
                       : action_result{action_outcome::changed, 0, {}};
    }
    other_dir->remove_child(member.name);
    other_dir->add_child(member.name, *kept);
    other_dir->remove_child(temporary);
    note_own_link(keeper_done, links_before);
    return {action_outcome::done, 0, {}};
}

// Compares size, modification time and device, but not the inode or the change time, so a file
// that was renumbered or given another link still counts as present, and a rewritten one as gone.
// A file that will not open can be judged neither way.
presence dos_sim::still_present(dir_handle dir, const find_record& listed) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string where = path_in(dir, listed.name);
    const node* n = reach(dir) != nullptr ? find_node(where) : nullptr;
    if (n == nullptr) return presence::gone;
    if (failing_opens_.count(where) != 0) return presence::unknown;
    const bool same = (n->rec.attrib & (ATTR_DIRECTORY | ATTR_VOLUME)) == 0 &&
                      n->rec.size == listed.size && n->rec.stamp.modified_ns == listed.stamp.modified_ns &&
                      n->rec.id.device == listed.id.device;
    return same ? presence::present : presence::gone;
}

// Refuses a request of 0 bytes, one whose number was chosen to fail, and one at or above the size
// limit. A real shortage also gives null and not an exception, so callers meet one kind of
// failure. Every request is recorded with its outcome.
std::unique_ptr<std::byte[]> dos_sim::allocate(std::size_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ++allocation_number_;
    bool refused = n == 0 || failing_allocation_numbers_.count(allocation_number_) != 0 ||
                   (failing_allocation_size_ && n >= *failing_allocation_size_);
    std::unique_ptr<std::byte[]> buffer;
    if (!refused) buffer.reset(new (std::nothrow) std::byte[n]);
    allocations_.push_back({n, buffer != nullptr});
    return buffer;
}

}  // namespace vemo
