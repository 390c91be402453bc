/*
 * Gathers the entries that match a head into a group the caller owns and reuses, then marks or
 * counts it on request. A scan passes over entries flagged as printed, so marking one group keeps
 * its members out of later ones. Counting adds to the run totals and leaves the group as it is.
 */
#include "report/group.h"

#include "base/run_options.h"
#include "catalogue/file_list.h"
#include "detect/candidates.h"
#include "detect/match.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

void add_member(duplicate_group& group, std::size_t pos, member_found found) {
    group.members.push_back(pos);
    group.bytes += static_cast<std::uint64_t>(file_list[pos].size);
    if (found != nullptr) found(group, group.members.size() - 1);
}

}  // namespace

void scan_group(std::size_t head, std::size_t limit, duplicate_group& group, member_found found) {
    group.members.clear();
    group.criteria = options.match_flags;
    group.size = file_list[head].size;
    group.bytes = 0;
    // Only the candidates can match the head; they come in list order, as a
    // scan of the whole list would meet them.
    candidate_walk candidates(head);
    for (std::size_t pos = candidates.next(); pos != NO_CANDIDATE && group.members.size() < limit;
         pos = candidates.next()) {
        if (file_list[pos].printed || !files_match(head, pos)) continue;
        // The head waits for a first match, so a head without one leaves the group empty.
        if (group.members.empty()) add_member(group, head, found);
        add_member(group, pos, found);
    }
}

void mark_printed(const duplicate_group& group) {
    for (std::size_t pos : group.members) file_list[pos].printed = 1;
}

void count_group(const duplicate_group& group) {
    if (group.empty() || options.verbosity < 1) return;
    // The head counts too: three files alike add 3 here and 1 to dup_names.
    totals.dup_files += group.members.size();
    totals.dup_bytes += group.bytes;
    totals.dup_names += 1;
}

}  // namespace vemo
