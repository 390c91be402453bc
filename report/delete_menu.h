// Interactive delete: each group offered as a numbered menu, the user's
// answer read from standard input, and the chosen files deleted.
#pragma once

#include <cstddef>
#include <string>

#include "catalogue/file_list.h"
#include "report/group.h"

namespace vemo {

// The whole dialogue for the group headed by the entry at head, scanned
// into group (at most MAX_MENU_FILES members), which is counted.
void delete_menu(std::size_t head, duplicate_group& group);
// The group header for the first entry, then each entry numbered from 1.
void print_menu(file_entry** menu, int count);
// Drops the line feed of a line of length characters; when the line filled
// the buffer, discards the rest of it from standard input so it is not taken
// as the next answer. The length is the count read, not strlen: a line may
// hold NUL bytes.
void finish_line(char* buffer, int length, int size);
// Forgets that standard input ended and what earlier deletes did (for
// tests and new runs).
void reset_delete_menus();

}  // namespace vemo
