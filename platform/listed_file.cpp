/*
 * Judges whether a file seen now is still the one listed earlier, allowing for names this run
 * itself removed or added. Nothing is remembered here between calls: the caller owns each tally,
 * which starts empty, grows through its note function and is read by the matching comparison.
 */
#include "platform/platform.h"

namespace vemo {

bool same_status_as_listed(const file_status& now, const file_status& listed, const own_unlinks& done,
                           bool stable_inodes) {
    const bool same_id = stable_inodes ? now.id == listed.id : now.id.device == listed.id.device;
    if (!same_id || now.size != listed.size || now.stamp.modified_ns != listed.stamp.modified_ns) {
        return false;
    }
    // An empty tally means this run has not moved the change time, so it must match exactly.
    if (done.names == 0) return now.stamp.changed_ns == listed.stamp.changed_ns;
    // Anyone else's link or unlink would leave another count.
    return done.links_before > done.names && now.links == done.links_before - done.names;
}

bool same_file_as_listed(const find_record& now, const find_record& listed, const own_unlinks& done,
                         bool stable_inodes) {
    // The packed stamps are compared here because file_status has no place for them; regular keeps
    // its default and is not checked.
    return now.date == listed.date && now.time == listed.time &&
           same_status_as_listed({now.id, now.size, now.stamp, now.links},
                                 {listed.id, listed.size, listed.stamp, listed.links}, done,
                                 stable_inodes);
}

void note_own_unlink(own_unlinks& done, std::uint32_t links_before) {
    // Only the first count is kept, since the comparison subtracts the whole tally from it:
    // removals at 3 and then 2 links leave 3 and 2 names, so 1 link is expected.
    if (done.names == 0) done.links_before = links_before;
    ++done.names;
}

bool same_keeper_as_listed(const file_status& now, const file_status& listed, const own_links& done,
                           bool stable_inodes) {
    // The empty own_unlinks selects the exact change time test.
    if (done.names == 0) return same_status_as_listed(now, listed, {}, stable_inodes);
    const bool same_id = stable_inodes ? now.id == listed.id : now.id.device == listed.id.device;
    return same_id && now.size == listed.size && now.stamp.modified_ns == listed.stamp.modified_ns &&
           now.links == done.links_before + done.names;
}

void note_own_link(own_links& done, std::uint32_t links_before) {
    if (done.names == 0) done.links_before = links_before;
    ++done.names;
}

const char* outcome_text(action_outcome outcome) {
    switch (outcome) {
        case action_outcome::done: return "done";
        case action_outcome::already: return "already done";
        case action_outcome::changed: return "changed since listed";
        case action_outcome::other_device: return "on another file system";
        case action_outcome::other_owner: return "another owner";
        case action_outcome::other_mode: return "another mode";
        case action_outcome::differs: return "contents differ";
        case action_outcome::not_permitted: return "not permitted";
        case action_outcome::cannot_share: return "file system cannot share storage";
        case action_outcome::not_available: return "not available here";
        case action_outcome::failed: return "failed";
    }
    // Reached only by a value outside the enumerators.
    return "failed";
}

}  // namespace vemo
