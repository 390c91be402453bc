// The group scan: a head's duplicates as one value, from which the listing,
// the delete menus and every other format print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemo {

// A head and its unprinted duplicates in list order.
struct duplicate_group {
    std::vector<std::size_t> members;  // positions in file_list, the head first
    std::uint8_t criteria = 0;         // the match_flags the group was found by
    std::int64_t size = 0;             // the head's size
    std::uint64_t bytes = 0;           // the members' sizes added up

    bool empty() const { return members.empty(); }
};

// Told of each member as it joins the group (the head joins with its first
// duplicate), by its index in members: the listing prints as the scan goes,
// so that what a duplicate test prints on the way (a file that would not
// open) comes between the lines it came between.
using member_found = void (*)(const duplicate_group& group, std::size_t member);

// Scans the entries after head for its duplicates, at most limit members in
// all; no members when it has none. Nothing is marked or counted. The group
// is reused, so that a run of groups allocates once.
void scan_group(std::size_t head, std::size_t limit, duplicate_group& group, member_found found = nullptr);
// Every member printed: none is a head or a member again.
void mark_printed(const duplicate_group& group);
// Adds the group to the statistics' tallies when they are kept (-v).
void count_group(const duplicate_group& group);

}  // namespace vemo
