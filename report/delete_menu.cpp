#include "report/delete_menu.h"

#include <cstring>

#include "base/run_options.h"
#include "catalogue/own_deletes.h"
#include "catalogue/path.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/delete_gate.h"
#include "report/group.h"
#include "report/listing.h"
#include "report/run_totals.h"
#include "report/selection.h"

namespace vemo {

namespace {

constexpr int ANSWER_BUF_SIZE = 80;

// Once standard input has ended every later answer is an empty line, so
// no menu is asked again and nothing more is deleted, even where a console
// would deliver more after its end.
bool input_ended = false;

// One character of standard input, or -1 from its first end on.
int next_input_char() {
    if (input_ended) return -1;
    const int c = sys().read_char();
    input_ended = c < 0;
    return c;
}

// Reads up to and including the next line feed, at most size - 1
// characters, and answers how many were read (a line may hold NUL bytes);
// the prompt is flushed first so that whoever answers sees it.
int read_answer(char* buffer, int size) {
    flush_out();
    int n = 0;
    while (n < size - 1) {
        const int c = next_input_char();
        if (c < 0) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}

// True when some file of the menu that stays passes, or none stays (the
// user chose them all).
template <typename Pass>
bool some_kept_passes(file_entry** menu, int count, const unsigned char* selected, Pass passes) {
    bool keeps_some = false;
    for (int k = 0; k < count; ++k) {
        if (selected[k]) continue;
        keeps_some = true;
        if (passes(*menu[k])) return true;
    }
    return !keeps_some;
}

// With contents among the criteria, the chosen files may hold the last
// copy of the group's contents once every file kept has changed or gone:
// then none of them is deleted.
bool kept_copy_remains(file_entry** menu, int count, const unsigned char* selected) {
    if ((options.match_flags & MATCH_CONTENTS) == 0) return true;
    return some_kept_passes(menu, count, selected, is_still_listed);
}

// True when some file of the menu lies on a share.
bool menu_on_share(file_entry** menu, int count) {
    for (int k = 0; k < count; ++k) {
        if (is_on_share(*menu[k])) return true;
    }
    return false;
}

// On a share, the entry at k is deleted only while some file of the menu
// that stays passes keeps_copy_of for it (or none stays).
bool copy_kept_for(file_entry** menu, int count, const unsigned char* selected, int k) {
    return some_kept_passes(menu, count, selected, [&](const file_entry& kept) { return keeps_copy_of(kept, *menu[k]); });
}

// True when the menu shows another name of entry's file that is still to
// stay: then entry's name must not be the file's last.
bool other_name_kept(file_entry** menu, int count, int k, const unsigned char* deleted) {
    for (int j = 0; j < count; ++j) {
        if (j != k && !deleted[j] && menu[j]->inode == menu[k]->inode && menu[j]->device == menu[k]->device) {
            return true;
        }
    }
    return false;
}

void delete_selected(file_entry** menu, int count, const unsigned char* selected) {
    const bool on_share = menu_on_share(menu, count);
    if (!on_share && !kept_copy_remains(menu, count, selected)) return;
    int deleted = 0;
    unsigned char gone[MAX_MENU_FILES] = {};
    for (int k = 0; k < count; ++k) {
        if (!selected[k]) continue;
        file_entry& entry = *menu[k];
        if (on_share && !copy_kept_for(menu, count, selected, k)) continue;
        const bool keep_last = other_name_kept(menu, count, k, gone);
        if (delete_path_name_file(*entry.dir, find_record_of(entry), keep_last) != 0) continue;
        gone[k] = 1;
        ++deleted;
        if (options.verbosity >= 1) totals.deleted_bytes += static_cast<std::uint64_t>(entry.size);
        if (options.verbosity > 1) {
            write_out("Deleted ");
            print_path(&entry.dir->path, entry.name);
            write_out("\n");
        }
    }
    if (deleted > 0) write_out("\n");
}

}  // namespace

void print_menu(file_entry** menu, int count) {
    print_group_header(*menu[0]);
    for (int k = 0; k < count; ++k) print_group_member(*menu[k], k + 1);
}

void finish_line(char* buffer, int length, int size) {
    if (length > 0 && buffer[length - 1] == '\n') {
        buffer[length - 1] = '\0';
    } else if (length == size - 1) {
        for (int c = next_input_char(); c >= 0 && c != '\n'; c = next_input_char()) {
        }
    }
}

void delete_menu(std::size_t head, duplicate_group& group) {
    scan_group(head, MAX_MENU_FILES, group);
    if (group.empty()) return;
    count_group(group);
    file_entry* menu[MAX_MENU_FILES];
    const int count = static_cast<int>(group.members.size());
    for (int k = 0; k < count; ++k) menu[k] = &file_list[group.members[k]];
    unsigned char selected[MAX_MENU_FILES];
    char buffer[ANSWER_BUF_SIZE];
    do {
        print_menu(menu, count);
        write_out("\nEnter list of files to delete (hit CR for none)\n");
        const int length = read_answer(buffer, ANSWER_BUF_SIZE - 1);
        finish_line(buffer, length, ANSWER_BUF_SIZE - 1);
    } while (parse_selection(buffer, selected, count) != 0);
    delete_selected(menu, count, selected);
}

void reset_delete_menus() {
    input_ended = false;
    forget_own_deletes();
}

}  // namespace vemo
