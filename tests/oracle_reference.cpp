#include "tests/oracle_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "catalogue/path.h"
#include "catalogue/roots.h"
#include "cli/options.h"
#include "detect/compare.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/delete_gate.h"
#include "report/delete_menu.h"
#include "report/listing.h"
#include "report/run_totals.h"
#include "report/selection.h"
#include "report/statistics.h"

namespace vemo::test {

namespace {

using entry_list = std::list<file_entry>;
using entry_pos = entry_list::iterator;

constexpr int ANSWER_BUF_SIZE = 80;
// Lists up to this long are built by ordered insertion, which takes time
// quadratic in their length.
constexpr std::size_t MOST_INSERTED = 4096;

// Set once a read meets the end of input with nothing before it, so later prompts get an empty
// answer without reading again.
bool answers_over = false;

// Date 1 and time 2 pack into 0x00010002. The subtraction may wrap, which is harmless while
// callers only test the result against zero; ordering goes through compare_stamps.
std::int32_t time_difference(const file_entry& a, const file_entry& b) {
    std::uint32_t ta = static_cast<std::uint32_t>(a.date) << 16 | a.time;
    std::uint32_t tb = static_cast<std::uint32_t>(b.date) << 16 | b.time;
    return static_cast<std::int32_t>(ta - tb);
}

int sign(std::int64_t v) { return (v > 0) - (v < 0); }

// Stamps order as unsigned numbers: a signed 32-bit difference would wrap
// for dates from 2044 on, and no order would then be consistent.
int compare_stamps(const file_entry& a, const file_entry& b) {
    const std::int64_t ta = static_cast<std::int64_t>(a.date) << 16 | a.time;
    const std::int64_t tb = static_cast<std::int64_t>(b.date) << 16 | b.time;
    return sign(ta - tb);
}

// Key tuples as the sort key chooses them, most significant first.
int compare_tuples(const file_entry& existing, const file_entry& e) {
    int c = 0;
    if (options.sort_key == SORT_SIZE) c = sign(existing.size - e.size);
    if (options.sort_key == SORT_DATE) c = compare_stamps(existing, e);
    // Sorted by name, c is still 0 here and the name decides at once; for the other keys name and
    // then directory only break ties.
    if (c == 0) c = sign(std::strcmp(existing.name, e.name));
    if (c == 0) c = sign(std::strcmp(existing.dir->path.c_str(), e.dir->path.c_str()));
    return c;
}

// A tie counts as preceding in both directions, so a new entry lands after its equals and walk
// order survives.
bool precedes(const file_entry& existing, const file_entry& e) {
    int c = compare_tuples(existing, e);
    return options.descending ? c >= 0 : c <= 0;
}

void insert_ordered(entry_list& list, const file_entry& walked) {
    entry_pos pos = list.begin();
    while (pos != list.end() && precedes(*pos, walked)) ++pos;
    list.insert(pos, walked)->printed = 0;
}

// One file listed under two names it never had at once (it moved between
// two listings) is never its own duplicate; names it had together are
// both links.
bool one_file_seen_twice(const file_entry& a, const file_entry& b) {
    const bool one_file = a.device == b.device && a.inode == b.inode;
    return one_file && !(a.linked && b.linked);
}

bool files_match(const file_entry& a, const file_entry& b) {
    const std::uint8_t flags = options.match_flags;
    if (one_file_seen_twice(a, b)) return false;
    if ((flags & MATCH_NAME) && std::strcmp(a.name, b.name) != 0)
        return false;
    if ((flags & MATCH_SIZE) && a.size != b.size) return false;
    if ((flags & MATCH_DATE) && time_difference(a, b) != 0) return false;
    if ((flags & MATCH_CONTENTS) &&
        !compare_path_name_files(a, b))
        return false;
    return true;
}

bool same_sort_key(const file_entry& a, const file_entry& b) {
    if (options.sort_key == SORT_NAME) return std::strcmp(a.name, b.name) == 0;
    if (options.sort_key == SORT_SIZE) return a.size == b.size;
    return time_difference(a, b) == 0;
}

// Tests the match flag at the sort key's value shifted left by one. This ties the numbering of the
// two sets of constants together: renumbering either changes where scans stop.
bool sort_key_is_criterion() { return (options.sort_key << 1) & options.match_flags; }

// True when the scan from head must end before entry.
bool past_group(const file_entry& head, const file_entry& entry) {
    // Entries sharing the sort key are adjacent, so once a required key differs no later entry can
    // match. When the key is not a criterion, matches may lie anywhere and the scan runs to the
    // end of the list.
    return sort_key_is_criterion() && !same_sort_key(head, entry);
}

void count_group(std::uint64_t count, std::uint64_t bytes) {
    totals.dup_files += count;
    totals.dup_bytes += bytes;
    totals.dup_names += 1;
}

// Prints a member's line and marks it printed, never to be offered again.
void print_member(file_entry& e, int number) {
    print_group_member(e, number);
    e.printed = 1;
}

void report_group(entry_list& list, entry_pos head) {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    const bool counting = options.verbosity >= 1;
    for (entry_pos pos = std::next(head); pos != list.end(); ++pos) {
        if (past_group(*head, *pos)) break;
        if (pos->printed || !files_match(*head, *pos)) continue;
        if (count == 0) {
            count = 1;
            if (counting) bytes += static_cast<std::uint64_t>(head->size);
            print_group_header(*head);
            print_member(*head, -1);
        }
        ++count;
        if (counting) bytes += static_cast<std::uint64_t>(pos->size);
        print_member(*pos, -1);
    }
    if (count == 0) return;
    if (counting) count_group(count, bytes);
    write_out("\n");
}

// Gathers the group without printing it, stopping at limit members; the totals cover only those
// gathered. The pointers refer to list nodes, so the list must keep its entries while the menu is
// in use.
std::vector<file_entry*> collect_group(entry_list& list, entry_pos head, std::size_t limit) {
    std::vector<file_entry*> menu;
    std::uint64_t bytes = 0;
    for (entry_pos pos = std::next(head); pos != list.end() && menu.size() < limit; ++pos) {
        if (past_group(*head, *pos)) break;
        if (pos->printed || !files_match(*head, *pos)) continue;
        if (menu.empty()) {
            menu.push_back(&*head);
            bytes += static_cast<std::uint64_t>(head->size);
        }
        menu.push_back(&*pos);
        bytes += static_cast<std::uint64_t>(pos->size);
    }
    if (!menu.empty() && options.verbosity >= 1) count_group(menu.size(), bytes);
    return menu;
}

// One answer line of at most 78 characters, its line feed dropped and the
// rest of a longer line discarded; empty from the end of input on.
std::string read_answer_line() {
    std::string line;
    if (answers_over) return line;
    const std::size_t most = ANSWER_BUF_SIZE - 2;
    while (line.size() < most) {
        int c = sys().read_char();
        if (c < 0) {
            // A last line without a line feed is still returned as an answer; only the next, empty
            // read marks the end.
            answers_over = line.empty();
            return line;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
    // Runs for a line of exactly 78 characters too: its line feed is still unread and would
    // otherwise pass for an empty answer to the next prompt.
    for (int c = sys().read_char(); c >= 0 && c != '\n'; c = sys().read_char()) {
    }
    return line;
}

// With contents matched, nothing is deleted once every file kept has changed.
bool a_kept_file_is_unchanged(const std::vector<file_entry*>& menu, const unsigned char* selected) {
    bool keeps = false;
    for (std::size_t k = 0; k < menu.size(); ++k) {
        if (selected[k]) continue;
        keeps = true;
        if (is_still_listed(*menu[k])) return true;
    }
    // With every file selected none is kept, so there is nothing to check and the deletion goes
    // ahead.
    return !keeps;
}

void delete_chosen(const std::vector<file_entry*>& menu, const unsigned char* selected) {
    if ((options.match_flags & MATCH_CONTENTS) && !a_kept_file_is_unchanged(menu, selected)) return;
    int deleted = 0;
    for (std::size_t k = 0; k < menu.size(); ++k) {
        const file_entry& e = *menu[k];
        // A file whose deletion fails is passed over and left out of the count and the deleted
        // bytes; the others are still tried.
        if (!selected[k] || delete_path_name_file(*e.dir, find_record_of(e)) != 0) continue;
        ++deleted;
        if (options.verbosity >= 1) totals.deleted_bytes += static_cast<std::uint64_t>(e.size);
        if (options.verbosity > 1) {
            write_out("Deleted ");
            print_path(&e.dir->path, e.name);
            write_out("\n");
        }
    }
    if (deleted > 0) write_out("\n");
}

void delete_menu(entry_list& list, entry_pos head) {
    std::vector<file_entry*> menu = collect_group(list, head, MAX_MENU_FILES);
    if (menu.empty()) return;
    const int count = static_cast<int>(menu.size());
    unsigned char selected[MAX_MENU_FILES];
    std::string answer;
    do {
        print_group_header(*menu[0]);
        for (int k = 0; k < count; ++k) print_member(*menu[k], k + 1);
        write_out("\nEnter list of files to delete (hit CR for none)\n");
        answer = read_answer_line();
    } while (parse_selection(answer.c_str(), selected, count) != 0);
    delete_chosen(menu, selected);
}

entry_pos next_unprinted(entry_list& list, entry_pos pos) {
    while (pos != list.end() && pos->printed) ++pos;
    return pos;
}

void report_all(entry_list& list) {
    // The search resumes just after the head and reads the flags afresh, so entries printed with
    // an earlier group do not head one of their own.
    for (entry_pos pos = next_unprinted(list, list.begin()); pos != list.end();
         pos = next_unprinted(list, std::next(pos))) {
        if (options.interactive) {
            delete_menu(list, pos);
        } else {
            report_group(list, pos);
        }
    }
}

// The program's walk appends in walk order; the reference takes the files
// from there one by one, as the walk would have handed them over.
entry_list walk_roots(int first, int argc, char** argv) {
    for (int i = first; i < argc; ++i) {
        std::string path;
        // A root that cannot be resolved is searched under the name as given.
        if (!resolve_dir_path(argv[i], path)) path = argv[i];
        if (options.verbosity > 1) print_out("finding duplicates under %s:\n\n", path.c_str());
        search_root(PROGRAM_NAME, path);
    }
    entry_list list;
    if (file_list.size() <= MOST_INSERTED) {
        for (const file_entry& walked : file_list) insert_ordered(list, walked);
        return list;
    }
    // A stable sort by the same tuples puts each entry where insertion
    // would: ties keep the walk's order, ascending and descending alike.
    std::vector<file_entry> walked(file_list.begin(), file_list.end());
    std::stable_sort(walked.begin(), walked.end(), [](const file_entry& a, const file_entry& b) {
        const int c = compare_tuples(a, b);
        // Strict, unlike precedes: the sort needs equal entries to compare false both ways. With c
        // at 0 neither goes first, and stability keeps walk order.
        return options.descending ? c > 0 : c < 0;
    });
    for (const file_entry& e : walked) list.emplace_back(e).printed = 0;
    return list;
}

void print_totals(const entry_list& list) {
    for (const file_entry& e : list) {
        ++totals.total_files;
        totals.total_bytes += static_cast<std::uint64_t>(e.size);
    }
    print_statistics();
}

}  // namespace

int run_reference(int argc, char** argv) {
    // Clears what an earlier run in the same process may have left, or this run's prompts would
    // all get empty answers.
    answers_over = false;
    const int first = parse_options(argc, argv);
    entry_list list = walk_roots(first, argc, argv);
    report_all(list);
    if (options.verbosity >= 1) print_totals(list);
    return 0;
}

}  // namespace vemo::test
