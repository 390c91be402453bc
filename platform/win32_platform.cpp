/*
 * Answers the program's requests for files, directories, drives and memory with Win32 calls. A
 * path the user wrote is resolved against drives_ and put in verbatim form before it is opened,
 * while files met in a walk are reached by directory handle and name through dirs_. list_dir()
 * hands out records, and open_listed() later holds the file against its record before
 * is_unchanged() or delete_file() acts on it. open_root() also notes seeking disks and remote
 * volumes, which worker_threads() and attributes_trusted() consult, so roots must be opened before
 * those answers count.
 */
#include "platform/win32_platform.h"

#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "platform/utf8.h"
#include "platform/win32_files.h"
#include "platform/win32_paths.h"
#include "platform/win32_time.h"

namespace vemo {

namespace {

constexpr std::size_t LISTING_BUFFER_SIZE = 64 * 1024;

class win32_file : public open_file {
public:
    // size is the length at opening and stays as it was; status() asks the system afresh.
    win32_file(unique_handle file, std::int64_t size) : file_(std::move(file)), size_(size) {}
    std::int64_t size() override { return size_; }
    std::int64_t read(std::byte* buffer, std::size_t n) override {
        DWORD got = 0;
        // The cap of 1 GiB keeps the count within a DWORD, so a larger request comes back short
        // and the caller must ask again for the rest.
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (ReadFile(file_.get(), buffer, asked, &got, nullptr)) return got;
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    std::int64_t read_at(std::byte* buffer, std::size_t n, std::int64_t offset) override {
        OVERLAPPED at{};
        // The offset is passed in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD got = 0;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        if (ReadFile(file_.get(), buffer, asked, &got, &at)) return got;
        // With an explicit offset, a read at or past the end fails with ERROR_HANDLE_EOF instead
        // of succeeding with no bytes; both cases must answer 0, and other errors -1.
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    std::optional<file_status> status() override {
        const std::optional<file_facts> facts = facts_of(file_.get());
        if (!facts) return std::nullopt;
        return file_status{facts->id, facts->size,
                           {unix_ns_of(facts->write_time), unix_ns_of(facts->change_time)},
                           facts->links};
    }

private:
    unique_handle file_;
    std::int64_t size_;
};

// The current directory of a drive (or share), held open without leave to
// delete it, as Windows holds its own current directory: while it is kept,
// nobody can rename or remove it, and restore() finds it where it was.
class win32_saved_dir : public saved_dir {
public:
    win32_saved_dir(drive_table& drives, std::wstring path)
        : drives_(drives), path_(std::move(path)) {
        const std::wstring verbatim = verbatim_form(path_);
        held_ = unique_handle(CreateFileW(verbatim.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!held_) held_ = open_path(verbatim, FILE_READ_ATTRIBUTES, true);
        // When the directory cannot be opened or described, id_ stays empty and restore() goes by
        // the path alone.
        if (const auto facts = held_ ? facts_of(held_.get()) : std::nullopt) id_ = facts->id;
    }
    int restore() override {
        const unique_handle dir = open_path(verbatim_form(path_), FILE_READ_ATTRIBUTES, true);
        const std::optional<file_facts> facts = dir ? facts_of(dir.get()) : std::nullopt;
        if (!facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return -1;
        // A different directory now standing under the same name has another id and is refused.
        // set_current() comes after the checks, so a failed restore leaves the drive table as it
        // was.
        if (id_ && facts->id != *id_) return -1;
        drives_.set_current(path_);
        return 0;
    }

private:
    drive_table& drives_;
    std::wstring path_;
    unique_handle held_;
    std::optional<file_identity> id_;
};

// A listing entry carries no volume serial number, so the caller supplies it; without it the id
// could not be compared with one taken from an open handle.
file_facts facts_of_entry(const FILE_ID_BOTH_DIR_INFO& entry, std::uint64_t volume) {
    file_facts facts;
    facts.attributes = entry.FileAttributes;
    facts.size = entry.EndOfFile.QuadPart;
    facts.write_time = entry.LastWriteTime.QuadPart;
    facts.change_time = entry.ChangeTime.QuadPart;
    facts.id = {volume, static_cast<std::uint64_t>(entry.FileId.QuadPart)};
    return facts;
}

// Adds the entries of one buffer of a directory listing that pass mask.
void take_entries(const std::byte* buffer, std::uint64_t volume, std::uint8_t mask,
                  std::vector<find_record>& out) {
    // NextEntryOffset counts from the current record and is 0 in the last. The first record is
    // read before any test, so the buffer must hold at least one.
    for (;;) {
        const auto& entry = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
        const file_facts facts = facts_of_entry(entry, volume);
        if (passes_mask(dos_attributes_of(facts.attributes), mask)) {
            // FileNameLength counts bytes and the name has no terminating null: a length of 8
            // means 4 characters.
            const std::wstring_view name(entry.FileName, entry.FileNameLength / sizeof(wchar_t));
            out.push_back(record_of(facts, utf8_of(name)));
        }
        if (entry.NextEntryOffset == 0) return;
        buffer += entry.NextEntryOffset;
    }
}

// Sets *why, when asked for, to the system's message for error, without the
// period and line end it closes with.
void tell_why(std::string* why, DWORD error) {
    if (why == nullptr) return;
    // Tested first because this code is borrowed from Win32, whose own message for it speaks of
    // something else.
    if (error == ERROR_DIRECTORY_CHANGED) {
        *why = DIRECTORY_CHANGED;
        return;
    }
    wchar_t text[512];
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, sizeof text / sizeof text[0], nullptr);
    std::wstring_view message(text, length);
    constexpr std::wstring_view closing = L" .\r\n";
    // "Access is denied.\r\n" loses its last three characters, one per turn.
    while (!message.empty() && closing.find(message.back()) != std::wstring_view::npos) {
        message.remove_suffix(1);
    }
    *why = message.empty() ? "Error " + std::to_string(error) : utf8_of(message);
}

}  // namespace

std::optional<std::wstring> win32_platform::verbatim_of(const std::string& path) {
    const std::optional<std::wstring> full = drives_.resolve(wide_of(path));
    if (!full || is_device_path(*full)) return std::nullopt;
    return verbatim_form(*full);
}

std::optional<dir_handle> win32_platform::open_root(const std::string& path, std::string* why) {
    const std::optional<std::wstring> full = drives_.resolve(wide_of(path));
    if (!full || is_device_path(*full)) {
        // A path that resolves but names a device is told as no directory; one that does not
        // resolve, as not found.
        tell_why(why, full ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    DWORD error = ERROR_SUCCESS;
    std::optional<dir_handle> root = dirs_.add_root(*full, error);
    if (!root) {
        tell_why(why, error);
        return root;
    }
    // Set and not taken back: one root on a seeking disk brings worker_threads() down to 1,
    // whatever disks the other roots are on.
    if (seeks_(*full)) disk_seeks_ = true;
    // A directory's entries lie on its root's volume: a root tells for all.
    if (volume_is_remote(*full)) {
        std::lock_guard<std::mutex> hold(remote_lock_);
        remote_volumes_.push_back(dirs_.identity(*root).device);
        // Stored after the volume is in the list, so a thread that sees the flag also finds the
        // entry. Two roots on one volume add it twice, which the search in attributes_trusted()
        // does not mind.
        any_remote_.store(true, std::memory_order_release);
    }
    return root;
}

bool win32_platform::attributes_trusted(std::uint64_t device) {
    // While no remote root has been opened, this answers without taking the lock.
    if (!any_remote_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> hold(remote_lock_);
    return std::find(remote_volumes_.begin(), remote_volumes_.end(), device) == remote_volumes_.end();
}

std::optional<dir_handle> win32_platform::enter_dir(dir_handle parent, const find_record& entry,
                                                    std::string* why) {
    DWORD error = ERROR_SUCCESS;
    // The id from the listing goes along, so a directory replaced since it was listed is refused
    // rather than entered.
    std::optional<dir_handle> dir = dirs_.add_child(parent, wide_of(entry.name), entry.id, error);
    if (!dir) tell_why(why, error);
    return dir;
}

bool win32_platform::list_dir(dir_handle dir, std::uint8_t mask, std::vector<find_record>& out,
                              std::string* why) {
    // Emptied here and again on a failed read, so a false return never leaves part of a listing
    // behind.
    out.clear();
    DWORD error = ERROR_SUCCESS;
    const unique_handle handle = dirs_.open(dir, error);
    if (!handle) {
        tell_why(why, error);
        return false;
    }
    const std::uint64_t volume = dirs_.identity(dir).device;
    // FILE_ID_BOTH_DIR_INFO records are 8-byte aligned.
    std::vector<std::uint64_t> buffer(LISTING_BUFFER_SIZE / sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(handle.get(), kind, buffer.data(), LISTING_BUFFER_SIZE)) {
        take_entries(reinterpret_cast<const std::byte*>(buffer.data()), volume, mask, out);
        // The first call restarts the listing and later ones must continue it; with the restart
        // kind kept, the first buffer would come back forever.
        kind = FileIdBothDirectoryInfo;
    }
    // The loop ends only by a failed call, and running out of entries is the ordinary way. The
    // code is read at once, before another call can replace it.
    error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        out.clear();
        tell_why(why, error);
        return false;
    }
    return true;
}

int win32_platform::select_drive(int drive) {
    drives_.select(drive);
    // The answer is 26 whether or not the drive could be selected, so it does not tell a caller of
    // failure.
    return drive_table::drive_letters;
}

std::string win32_platform::current_dir() { return utf8_of(drives_.current()); }

int win32_platform::change_dir(const std::string& path) {
    const std::optional<std::wstring> full = drives_.resolve(wide_of(path));
    if (!full || is_device_path(*full)) return -1;
    const unique_handle dir = open_path(verbatim_form(*full), FILE_READ_ATTRIBUTES, true);
    const std::optional<file_facts> facts = dir ? facts_of(dir.get()) : std::nullopt;
    if (!facts || (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return -1;
    // Reached only once the path has opened as a directory; on -1 the current directories are
    // unchanged.
    drives_.set_current(*full);
    return 0;
}

int win32_platform::drive_named_by(const std::string& path) {
    const std::optional<std::wstring> full = drives_.resolve(wide_of(path));
    // Nothing is opened, so the drive need not exist. With C:\DOCS current, "SUB" gives 2; a path
    // on a share gives -1.
    return full ? drive_of(*full) : -1;
}

bool win32_platform::path_exists(const std::string& path) {
    const std::optional<std::wstring> verbatim = verbatim_of(path);
    // GetFileAttributesW looks at the last name itself, so a link whose target is gone still
    // exists here.
    return verbatim && GetFileAttributesW(verbatim->c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<unsigned> win32_platform::query_status(const std::string& path) {
    const std::optional<std::wstring> full = drives_.resolve(wide_of(path));
    // No directory search returns a drive's (or share's) root.
    if (!full || is_device_path(*full) || is_root(*full)) return std::nullopt;
    const std::wstring verbatim = verbatim_form(*full);
    // Links are followed, so a link to a directory answers MODE_DIRECTORY.
    const unique_handle entry = open_path(verbatim, FILE_READ_ATTRIBUTES, true);
    if (const auto facts = entry ? facts_of(entry.get()) : std::nullopt) {
        return (facts->attributes & FILE_ATTRIBUTE_DIRECTORY) ? MODE_DIRECTORY : 0u;
    }
    // A dangling link is still an entry, and not a directory.
    if (GetFileAttributesW(verbatim.c_str()) != INVALID_FILE_ATTRIBUTES) return 0u;
    return std::nullopt;
}

std::unique_ptr<saved_dir> win32_platform::save_current_dir() {
    return std::make_unique<win32_saved_dir>(drives_, drives_.current());
}

std::unique_ptr<open_file> win32_platform::open_read(dir_handle dir, const char* name, std::string* why) {
    DWORD error = ERROR_SUCCESS;
    const unique_handle parent = dirs_.open(dir, error);
    if (!parent) {
        tell_why(why, error);
        return nullptr;
    }
    // The relative open takes a link as itself, which lets the plain-file test below turn it away.
    // Directories already fail in the open.
    unique_handle file = open_in(parent.get(), wide_of(name), GENERIC_READ,
                                 FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
    if (!file) tell_why(why, GetLastError());
    const std::optional<file_facts> facts = file ? facts_of(file.get()) : std::nullopt;
    if (!facts || !is_plain_file(facts->attributes) || GetFileType(file.get()) != FILE_TYPE_DISK) {
        // When the open itself failed, *why already holds its reason and must not be overwritten.
        if (file) tell_why(why, ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return std::make_unique<win32_file>(std::move(file), facts->size);
}

// Opens listed again with the access wanted and returns the handle only if it is still the file
// listed. links is set once the file proves plain, even when the comparison then fails; before
// that it keeps the caller's value.
unique_handle win32_platform::open_listed(dir_handle dir, const find_record& listed,
                                          const own_unlinks& done, ACCESS_MASK access,
                                          std::uint32_t& links) {
    const unique_handle parent = dirs_.open(dir);
    if (!parent) return {};
    unique_handle file = open_in(parent.get(), wide_of(listed.name), access, FILE_NON_DIRECTORY_FILE);
    const std::optional<file_facts> facts = file ? facts_of(file.get()) : std::nullopt;
    if (!facts || !is_plain_file(facts->attributes)) return {};
    const find_record now = record_of(*facts, listed.name);
    links = now.links;
    // A file that is read-only or system by now is refused even when the comparison accepts it.
    const bool same = same_file_as_listed(now, listed, done, attributes_trusted(listed.id.device)) &&
                      (now.attrib & (ATTR_READ_ONLY | ATTR_SYSTEM)) == 0;
    return same ? std::move(file) : unique_handle();
}

bool win32_platform::is_unchanged(dir_handle dir, const find_record& listed, const own_unlinks& done) {
    std::uint32_t links = 0;
    // The handle closes at once, so the answer holds for this moment only; delete_file() therefore
    // makes the check again for itself.
    return static_cast<bool>(open_listed(dir, listed, done, FILE_READ_ATTRIBUTES, links));
}

std::uint32_t win32_platform::link_count(dir_handle dir, const char* name) {
    // Attributes alone: a file the user may not read still tells its names.
    const unique_handle parent = dirs_.open(dir);
    const unique_handle file =
        parent ? open_in(parent.get(), wide_of(name), FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE) : unique_handle();
    const std::optional<file_facts> facts = file ? facts_of(file.get()) : std::nullopt;
    // 0 means the file could not be opened or described, since a file that opens has at least one
    // name.
    return facts ? facts->links : 0;
}

int win32_platform::delete_file(dir_handle dir, const find_record& listed, own_unlinks& done,
                                bool keep_last) {
    // The check and the delete are made on one handle: what is deleted is
    // the very file checked, wherever its name leads by then.
    std::uint32_t links = 0;
    const unique_handle file = open_listed(dir, listed, done, DELETE, links);
    // With keep_last, a file with 2 links may lose this name, but one with a single link stays, as
    // deleting it would lose the contents.
    if (!file || (keep_last && links <= 1)) return -1;
    FILE_DISPOSITION_INFO disposition{TRUE};
    // This only marks the file; the name goes when the handle closes on return.
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        return -1;
    }
    // Noted only after the delete has succeeded, with the link count from before it.
    note_own_unlink(done, links);
    return 0;
}

unsigned win32_platform::worker_threads() {
    // A disk that seeks reads fastest one file after another.
    if (disk_seeks_) return 1;
    // hardware_concurrency() may answer 0 when it cannot tell, and at least one thread is needed.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::unique_ptr<std::byte[]> win32_platform::allocate(std::size_t n) {
    // Null for 0 bytes is no failure, so callers must look at n before taking null as out of
    // memory. Failed allocations also give null rather than throw, and the bytes are not
    // initialised.
    if (n == 0) return nullptr;
    return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[n]);
}

void win32_platform::exit_process(int status) {
    // std::exit does not destroy local objects, and run_on_host() keeps the platform as a local,
    // so output still buffered would be lost without this flush.
    console_.flush_out();
    // Only the low byte is passed on: -1 becomes 255.
    std::exit(status & 0xFF);
}

}  // namespace vemo
