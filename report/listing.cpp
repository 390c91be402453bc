#include "report/listing.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/run_options.h"
#include "base/shown_names.h"
#include "catalogue/path.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/delete_menu.h"
#include "report/group.h"
#include "report/group_action.h"
#include "report/json_format.h"
#include "report/path_lists.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

// A number in decimal as %lld writes it, without formatting a string: a
// header is written for every group.
class decimal {
public:
    explicit decimal(std::int64_t n) : end_(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr) {}
    std::string_view text() const { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

private:
    char digits_[24];
    char* end_;
};

// Asks for what a line of the report reads of the entries ahead: names and
// directories lie in walk order, so a pass over the sorted list would
// otherwise wait for each. Most candidates are the entries that follow
// their head; a directory's record must have come before its path can be
// asked for, so that is asked for nearer.
class report_prefetch {
public:
    void reach(std::size_t pos) {
        const std::size_t end = file_list.size();
        for (; near_ < std::min(pos + AHEAD, end); ++near_) __builtin_prefetch(file_list[near_].dir->path.data());
        for (; far_ < std::min(pos + 2 * AHEAD, end); ++far_) {
            __builtin_prefetch(file_list[far_].name);
            __builtin_prefetch(file_list[far_].dir);
        }
    }

private:
    static constexpr std::size_t AHEAD = 16;
    std::size_t near_ = 0;
    std::size_t far_ = 0;
};

}  // namespace

void report_duplicates() {
    report_prefetch ahead;
    duplicate_group group;
    for (std::size_t pos = next_unprinted(0); pos < file_list.size();
         pos = next_unprinted(pos + 1)) {
        ahead.reach(pos);
        if (options.interactive) {
            delete_menu(pos, group);
        } else if (options.action.keep != keep_rule::none) {
            act_on_group(pos, group);
        } else if (options.format != output_format::listing) {
            write_group_in_format(pos, group);
        } else {
            report_group(pos, group);
        }
        mark_printed(group);
    }
    if (options.format == output_format::json) finish_json_groups();
}

std::size_t next_unprinted(std::size_t pos) {
    while (pos < file_list.size() && file_list[pos].printed) ++pos;
    return pos;
}

void list_member(const duplicate_group& group, std::size_t member) {
    const file_entry& entry = file_list[group.members[member]];
    if (member == 0) print_group_header(entry);
    print_group_member(entry, -1);
}

void report_group(std::size_t head, duplicate_group& group) {
    scan_group(head, SIZE_MAX, group, list_member);
    if (group.empty()) return;
    count_group(group);
    write_out("\n");
}

void write_group_in_format(std::size_t head, duplicate_group& group) {
    scan_group(head, SIZE_MAX, group);
    if (group.empty()) return;
    count_group(group);
    switch (options.format) {
        case output_format::json: add_json_group(group); break;
        case output_format::fdupes: write_fdupes_group(group); break;
        case output_format::null: write_null_group(group); break;
        case output_format::listing: break;
    }
}

void print_group_header(const file_entry& entry) {
    if (options.long_listing) return;
    const std::uint8_t flags = options.match_flags;
    if (flags & MATCH_NAME) {
        write_out({"file ", shown_out(entry.name), " found in directories:\n"});
    } else if (flags & MATCH_CONTENTS) {
        const decimal size(entry.size);
        write_out({"files with matching contents (size = ", size.text(), ") found:\n"});
    } else if (flags & MATCH_SIZE) {
        const decimal size(entry.size);
        write_out({"files of length ", size.text(), " found:\n"});
    } else if (flags & MATCH_DATE) {
        write_out("files with timestamp ");
        print_date_time(entry);
        write_out(" found:\n");
    }
}

void print_group_member(const file_entry& entry, int number) {
    if (number >= 0) print_out("%d)%s", number, options.long_listing ? " " : "");
    if (options.long_listing) {
        print_long_entry(&entry.dir->path, entry);
    } else if (options.match_flags & MATCH_NAME) {
        write_out({"\t", shown_out(entry.dir->path), "\n"});
    } else {
        // One write a line, as print_path joins them: a run lists every member.
        const std::string& dir = entry.dir->path;
        const char sep = sys().separator();
        const bool ends_in_sep = !dir.empty() && dir.back() == sep;
        write_out({"\t", shown_out(dir), ends_in_sep ? std::string_view() : std::string_view(&sep, 1), shown_out(entry.name),
                   "\n"});
    }
}

void print_long_entry(const std::string* dir, const file_entry& entry) {
    print_out("%c ", entry.attrib == ATTR_DIRECTORY ? 'd' : '-');
    print_date_time(entry);
    print_out(" %8lld ", static_cast<long long>(entry.size));
    print_path(dir, entry.name);
    write_out("\n");
}

void print_date_time(const file_entry& entry) { write_out(date_time_text(entry).text()); }

namespace {

// n as %02u writes it, for n below 1000.
char* put_two_digits_at_least(char* at, unsigned n) {
    if (n >= 100) *at++ = static_cast<char>('0' + n / 100);
    *at++ = static_cast<char>('0' + n / 10 % 10);
    *at++ = static_cast<char>('0' + n % 10);
    return at;
}

}  // namespace

// Written digit by digit: the long listing and json show a date a file.
date_time_text::date_time_text(const file_entry& entry) {
    const unsigned date = entry.date;
    const unsigned time = entry.time;
    const unsigned fields[] = {(date >> 9) + 80, (date >> 5) & 0x0F, date & 0x1F,
                               time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2};
    static constexpr char AFTER[] = "// ::";
    char* at = chars_;
    for (std::size_t k = 0; k < 6; ++k) {
        at = put_two_digits_at_least(at, fields[k]);
        if (k < 5) *at++ = AFTER[k];
    }
    length_ = static_cast<std::size_t>(at - chars_);
}

}  // namespace vemo
