// Acting on every group without a menu (--keep): one member kept, and
// what the action does done to each other one, through the delete gate's
// checks. The keeper's choice, the checks, the lines printed and the
// summary are the action's frame; what is done to a member is one
// member_action beside others.
#pragma once

#include <cstddef>

#include "catalogue/file_list.h"
#include "report/group.h"

namespace vemo {

// What an action does to a member whose bytes the keeper holds too.
struct member_action {
    const char* done_line;     // the line's start for a member done: "Deleted"
    const char* planned_line;  // under --dry-run: "would delete"
    const char* done_summary;  // the summary's first word: "deleted"
    // Does it, the gate's checks passed just before: null when done, else
    // the reason the member is as it was.
    const char* (*apply)(const file_entry& keeper, const file_entry& member);
};

// Deletes the member's name; kept read-only or changed since listed.
extern const member_action DELETE_MEMBER;

// Scans the group headed by the entry at head and, when it has members,
// counts it and acts on it as the run's --keep says.
void act_on_group(std::size_t head, duplicate_group& group);
// "deleted N copies, SIZE; skipped M: ..." for the whole run (-v).
void print_action_summary();
// Forgets what the run's actions did (for tests and new runs).
void forget_action_tally();

}  // namespace vemo
