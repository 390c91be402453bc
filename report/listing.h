// The report phase: the group scan and the printing of groups and entries.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "catalogue/file_list.h"
#include "report/group.h"

namespace vemo {

// Walks file_list once; each unprinted entry heads a possible group, which is
// listed, written in the run's --format, offered as a delete menu in
// interactive mode or acted on as --keep says, and then marked printed.
void report_duplicates();
// Position of the first unprinted entry at or after pos, or file_list.size().
std::size_t next_unprinted(std::size_t pos);
// Scans for head's duplicates into group and lists them, as they are
// found, when there are any; counts the group.
void report_group(std::size_t head, duplicate_group& group);
// Scans for head's duplicates into group and, when there are any, counts
// the group and writes it in the run's --format.
void write_group_in_format(std::size_t head, duplicate_group& group);
// The listing's line for a member of group, after the header for the first.
void list_member(const duplicate_group& group, std::size_t member);

void print_group_header(const file_entry& entry);
// number is the menu number, or -1 for none.
void print_group_member(const file_entry& entry, int number);
void print_long_entry(const std::string* dir, const file_entry& entry);
void print_date_time(const file_entry& entry);

// The entry's packed date and time as the listing prints them,
// "92/05/17 14:03:22" (the year less 1900, so 2027 is 127).
class date_time_text {
public:
    explicit date_time_text(const file_entry& entry);
    std::string_view text() const { return {chars_, length_}; }

private:
    char chars_[32];
    std::size_t length_;
};

}  // namespace vemo
