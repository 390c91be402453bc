// The report phase: the group scan and the printing of groups and entries.
#pragma once

#include <cstddef>
#include <string>

#include "catalogue/file_list.h"

namespace vemo {

// Walks file_list once; each unprinted entry heads a possible group, which is
// listed, or offered as a delete menu in interactive mode.
void report_duplicates();
// Position of the first unprinted entry at or after pos, or file_list.size().
std::size_t next_unprinted(std::size_t pos);
// Lists the group headed by the entry at head, if it has any duplicate.
void report_group(std::size_t head);

void print_group_header(const file_entry& entry);
// number is the menu number, or -1 for none; marks the entry printed.
void print_group_member(file_entry& entry, int number);
void print_long_entry(const std::string* dir, const file_entry& entry);
void print_date_time(const file_entry& entry);

}  // namespace vemo
