#include "detect/compare.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "base/progress.h"
#include "base/shown_names.h"
#include "catalogue/own_deletes.h"
#include "catalogue/path.h"
#include "platform/console.h"

namespace vemo {

namespace {

// The entries found changed, by address: entries keep their places once
// contents are compared. Few files change during a run, so a lookup costs
// one load while none has.
struct changed_files {
    std::mutex lock;
    std::unordered_set<const file_entry*> entries;
    std::atomic<bool> any{false};
};

changed_files& changed() {
    static changed_files c;
    return c;
}

// The files named on standard error as not opening, each once a run.
std::unordered_set<const file_entry*>& unopenable_named() {
    static std::unordered_set<const file_entry*> named;
    return named;
}

// Names e on standard error, the first time it would not open, after what
// standard output holds, so that merged streams keep their order.
void report_unopenable(const file_entry& e, const std::string& why) {
    if (!unopenable_named().insert(&e).second) return;
    flush_out();
    const std::string path = append_dir_to_path(e.dir->path, std::string(std::string_view(e.name)));
    write_err_line(std::string("vemo: cannot open ").append(shown_err(path)) + ": " + why + "\n");
}

void note_changed(const file_entry& e) {
    changed_files& c = changed();
    std::lock_guard<std::mutex> hold(c.lock);
    c.entries.insert(&e);
    c.any.store(true, std::memory_order_release);
}

}  // namespace

bool known_changed(const file_entry& e) {
    changed_files& c = changed();
    if (!c.any.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(c.lock);
    return c.entries.count(&e) != 0;
}

void forget_changed_files() {
    changed_files& c = changed();
    std::lock_guard<std::mutex> hold(c.lock);
    c.entries.clear();
    c.any.store(false, std::memory_order_release);
    unopenable_named().clear();
}

bool still_as_listed(open_file& file, const file_entry& e) { return still_as_listed(file.status(), e); }

bool still_as_listed(const std::optional<file_status>& now, const file_entry& e) {
    const file_status listed{identity_of(e), e.size, e.stamp, 0};
    const bool same = now && same_status_as_listed(*now, listed, own_unlinks_of(listed.id),
                                                   sys().attributes_trusted(listed.id.device));
    if (!same) note_changed(e);
    return same;
}

int compare_listed_files(const file_entry& a, const file_entry& b, const file_entry** unopened, std::string* why) {
    std::unique_ptr<open_file> file1 = sys().open_read(a.dir->handle, a.name, why);
    std::unique_ptr<open_file> file2 = file1 ? sys().open_read(b.dir->handle, b.name, why) : nullptr;
    if (!file2) {
        if (unopened != nullptr) *unopened = file1 ? &b : &a;
        return -1;
    }
    const int same = same_file_listed(a, b) ? 1 : compare_open_files(*file1, *file2);
    // Both are checked, so that each is known changed should it be; for
    // two names of one file that shows both handles lead to it.
    const bool listed1 = still_as_listed(*file1, a);
    const bool listed2 = still_as_listed(*file2, b);
    return same && listed1 && listed2 ? 1 : 0;
}

int compare_path_name_files(const file_entry& a, const file_entry& b) {
    if (known_changed(a) || known_changed(b)) return 0;
    const file_entry* unopened = nullptr;
    std::string why;
    const int same = compare_listed_files(a, b, &unopened, &why);
    if (same >= 0) return same;
    report_unopenable(*unopened, why);
    print_out("file compare failed to open both files\n");
    return 0;
}

std::int64_t fill_block(open_file& file, std::byte* buffer, std::size_t capacity,
                        std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        std::int64_t n = file.read(buffer + got, capacity - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

namespace {

// Compares the blocks of two files of the given size: 1 only when each
// delivers exactly size bytes and they agree.
int compare_blocks(open_file& file1, open_file& file2, std::byte* first, std::byte* second,
                   std::size_t block, std::int64_t size) {
    std::int64_t total = 0;
    while (total < size) {
        // Asking for the whole block each time keeps the request sizes the
        // same however the remainder falls; want only says when to stop.
        auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(block), size - total));
        std::int64_t n1 = fill_block(file1, first, block, want);
        if (n1 < 0) return 0;
        std::int64_t n2 = fill_block(file2, second, block, want);
        if (n2 != n1) return 0;
        if (std::memcmp(first, second, static_cast<std::size_t>(n1)) != 0) return 0;
        total += n1;
        if (static_cast<std::size_t>(n1) < want) break;
    }
    return total == size ? 1 : 0;
}

}  // namespace

int compare_open_files_with(open_file& file1, open_file& file2, std::byte* first,
                            std::byte* second, std::size_t block) {
    const std::int64_t size = file1.size();
    if (size != file2.size()) return 0;
    if (size == 0) return 1;
    return compare_blocks(file1, file2, first, second, block, size);
}

int compare_open_files(open_file& file1, open_file& file2) {
    std::int64_t size = file1.size();
    if (size != file2.size()) return 0;
    if (size == 0) return 1;
    std::unique_ptr<std::byte[]> first;
    std::unique_ptr<std::byte[]> second;
    std::size_t block = alloc_compare_buffers(first, second, size);
    if (block == 0) {
        print_out("could not allocate compare file buffers - file length = %lld\n",
                  static_cast<long long>(size));
        sys().exit_process(-1);
    }
    return compare_blocks(file1, file2, first.get(), second.get(), block, size);
}

std::size_t alloc_compare_buffers(std::unique_ptr<std::byte[]>& first,
                                  std::unique_ptr<std::byte[]>& second,
                                  std::int64_t length) {
    auto size = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(MAX_COMPARE_BUF)));
    for (; size > 0; size /= 2) {
        first = sys().allocate(size);
        if (first) second = sys().allocate(size);
        if (first && second) return size;
        first.reset();
        second.reset();
    }
    return 0;
}

}  // namespace vemo
