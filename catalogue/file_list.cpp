#include "catalogue/file_list.h"

#include <algorithm>
#include <deque>
#include <new>

#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/parallel.h"

namespace vemo {

std::vector<file_entry> file_list;

namespace {

// Directory strings live until the run ends; entries point into this store.
std::deque<listed_dir>& dir_store() {
    static std::deque<listed_dir> store;
    return store;
}

int compare_names(const find_record& a, const find_record& b) {
    int c = a.name.compare(b.name);
    return (c > 0) - (c < 0);
}

int compare_dirs(const listed_dir* a, const listed_dir* b) {
    if (a == b) return 0;
    int c = a->path.compare(b->path);
    return (c > 0) - (c < 0);
}

// Three-way comparison of the key tuples the sort key selects.
int compare_keys(const find_record& a, const listed_dir* a_dir, const find_record& b,
                 const listed_dir* b_dir) {
    int c = 0;
    if (options.sort_key == SORT_SIZE) {
        c = (a.size > b.size) - (a.size < b.size);
    } else if (options.sort_key == SORT_DATE) {
        c = compare_file_times(a, b);
    }
    if (c == 0) c = compare_names(a, b);
    if (c == 0) c = compare_dirs(a_dir, b_dir);
    return c;
}

}  // namespace

std::uint32_t timestamp_of(const find_record& r) {
    return (static_cast<std::uint32_t>(r.date) << 16) | r.time;
}

int compare_file_times(const find_record& a, const find_record& b) {
    // Compared as unsigned values: a signed 32-bit difference wraps for
    // dates from 2044 on and would make the order inconsistent.
    std::uint32_t ta = timestamp_of(a);
    std::uint32_t tb = timestamp_of(b);
    return (ta > tb) - (ta < tb);
}

int entry_precedes(const file_entry& existing, const listed_dir* dir,
                   const find_record& record) {
    int c = compare_keys(existing.find, existing.dir, record, dir);
    return options.descending ? c >= 0 : c <= 0;
}

void add_file_to_list(const listed_dir* dir, find_record record) {
    try {
        file_list.push_back(file_entry{std::move(record), dir, 0});
    } catch (const std::bad_alloc&) {
        write_out("add_file_to_list: memory allocation failure\n");
        sys().exit_process(-1);
    }
}

void reserve_file_list(std::size_t files) {
    try {
        file_list.reserve(files);
    } catch (const std::bad_alloc&) {
        // Growing as it goes may still fit where one block does not.
    }
}

void sort_file_list() {
    // Sorting once, stably, gives each entry the place that inserting it
    // behind every entry that precedes it would have: ties stay in walk order.
    // Runs of the list are sorted on the worker threads, then merged in
    // pairs, left run first, which keeps the sort stable.
    const bool descending = options.descending != 0;
    const auto before = [descending](const file_entry& a, const file_entry& b) {
        int c = compare_keys(a.find, a.dir, b.find, b.dir);
        return descending ? c > 0 : c < 0;
    };
    constexpr std::size_t SMALLEST_RUN = 8192;
    const std::size_t n = file_list.size();
    const std::size_t runs =
        std::max<std::size_t>(1, std::min<std::size_t>(sys().worker_threads(), n / SMALLEST_RUN));
    std::vector<std::size_t> bounds;
    for (std::size_t k = 0; k <= runs; ++k) bounds.push_back(n * k / runs);
    const auto at = [](std::size_t pos) { return file_list.begin() + static_cast<std::ptrdiff_t>(pos); };
    run_parallel(runs, static_cast<unsigned>(runs), [&](index_queue& queue) {
        for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
            std::stable_sort(at(bounds[k]), at(bounds[k + 1]), before);
        }
    });
    for (std::size_t width = 1; width < runs; width *= 2) {
        const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
        run_parallel(pairs, static_cast<unsigned>(pairs), [&](index_queue& queue) {
            for (std::size_t k = queue.take(); k < queue.count(); k = queue.take()) {
                const std::size_t first = 2 * width * k;
                const std::size_t middle = std::min(runs, first + width);
                const std::size_t last = std::min(runs, first + 2 * width);
                std::inplace_merge(at(bounds[first]), at(bounds[middle]), at(bounds[last]), before);
            }
        });
    }
}

const listed_dir* keep_dir_path(const std::string& path, dir_handle handle) {
    try {
        return &dir_store().emplace_back(listed_dir{path, handle});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void clear_file_list() {
    file_list.clear();
    dir_store().clear();
}

}  // namespace vemo
