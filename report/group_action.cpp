#include "report/group_action.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_options.h"
#include "base/shown_names.h"
#include "catalogue/path.h"
#include "detect/compare.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "report/delete_gate.h"
#include "report/keeper.h"
#include "report/run_totals.h"

namespace vemo {

namespace {

// Reasons a member is left as it was.
constexpr const char* CHANGED = "changed since listed";
constexpr const char* READ_ONLY = "read-only";
constexpr const char* KEEPER_NAME = "another name of the kept file";
constexpr const char* KEEPER_CHANGED = "the kept file changed";
constexpr const char* UNLIKE_KEEPER = "unlike the kept file";
constexpr const char* UNDER_KEPT_DIR = "under a --keep-under directory";
constexpr const char* NOT_DELETED = "could not be deleted";

// What the run's actions did, for the summary.
struct action_tally {
    std::uint64_t done = 0;
    std::uint64_t bytes = 0;
    // Each reason with its count, in the order first met.
    std::vector<std::pair<const char*, std::uint64_t>> skipped;
};
action_tally tally;

const char* delete_member(const file_entry&, const file_entry& member) {
    return delete_path_name_file(*member.dir, find_record_of(member)) == 0 ? nullptr : NOT_DELETED;
}

std::string path_of(const file_entry& e) { return append_dir_to_path(e.dir->path, std::string(e.name)); }

void note_skipped(const file_entry& member, const char* reason) {
    sys().write_err(std::string(PROGRAM_NAME) + ": " + std::string(shown_err(path_of(member))) + ": kept: " + reason + "\n");
    for (auto& [known, count] : tally.skipped) {
        if (known == reason) {
            ++count;
            return;
        }
    }
    tally.skipped.emplace_back(reason, 1);
}

// The line for a member done (or, in a dry run, to be done), delivered at
// once: output that cannot be delivered ends the run before the next.
void note_done(const member_action& action, const file_entry& member) {
    ++tally.done;
    tally.bytes += static_cast<std::uint64_t>(member.size);
    if (!options.action.dry_run && options.verbosity >= 1) totals.deleted_bytes += static_cast<std::uint64_t>(member.size);
    write_out({options.action.dry_run ? action.planned_line : action.done_line, " ", shown_out(path_of(member)), "\n"});
    flush_out();
}

// Why member is to stay before its bytes are looked at, or null.
const char* reason_to_keep(const file_entry& keeper, const file_entry& member) {
    if (same_file_listed(keeper, member)) return KEEPER_NAME;
    if (is_under_kept_dir(member)) return UNDER_KEPT_DIR;
    if (member.attrib & ATTR_READ_ONLY) return READ_ONLY;
    if (!is_still_listed(member)) return CHANGED;
    return nullptr;
}

// True while the keeper opens as the file listed. Unlike a member's check
// this asks nothing of its mode: a read-only keeper is kept all the same.
bool keeper_as_listed(const file_entry& keeper) {
    const std::unique_ptr<open_file> file = sys().open_read(keeper.dir->handle, keeper.name);
    return file && still_as_listed(*file, keeper);
}

// Every member but the keeper, once its checks pass, handed to action;
// from a change of the keeper on, every member left is left as it was.
void act_on_members(const member_action& action, const duplicate_group& group, std::size_t keeper_at) {
    const file_entry& keeper = file_list[group.members[keeper_at]];
    bool keeper_changed = !keeper_as_listed(keeper);
    for (std::size_t k = 0; k < group.members.size(); ++k) {
        if (k == keeper_at) continue;
        const file_entry& member = file_list[group.members[k]];
        const char* reason = keeper_changed ? KEEPER_CHANGED : reason_to_keep(keeper, member);
        // The keeper's bytes are compared with the member's again just before
        // the member goes. A difference is the keeper's once it shows changed,
        // the member's once it does, and otherwise a rewrite that left no
        // trace in either's status.
        if (reason == nullptr && compare_listed_files(keeper, member) != 1) {
            keeper_changed = !keeper_as_listed(keeper);
            reason = keeper_changed ? KEEPER_CHANGED : !is_still_listed(member) ? CHANGED : UNLIKE_KEEPER;
        }
        if (reason == nullptr && !options.action.dry_run) reason = action.apply(keeper, member);
        if (reason != nullptr) {
            note_skipped(member, reason);
        } else {
            note_done(action, member);
        }
    }
}

// n with a comma between each three digits.
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A byte count in decimal units, one decimal from a thousand bytes on.
std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    return text;
}

}  // namespace

const member_action DELETE_MEMBER = {"Deleted", "would delete", "deleted", delete_member};

void act_on_group(std::size_t head, duplicate_group& group) {
    scan_group(head, SIZE_MAX, group);
    if (group.empty()) return;
    count_group(group);
    const std::optional<std::size_t> keeper = choose_keeper(group);
    if (keeper) act_on_members(DELETE_MEMBER, group, *keeper);
}

void print_action_summary() {
    const char* verb = options.action.dry_run ? DELETE_MEMBER.planned_line : DELETE_MEMBER.done_summary;
    std::string line = std::string(verb) + " " + grouped(tally.done) + (tally.done == 1 ? " copy, " : " copies, ") +
                       size_text(tally.bytes);
    std::uint64_t skipped = 0;
    for (const auto& entry : tally.skipped) skipped += entry.second;
    if (skipped > 0) {
        line += "; skipped " + grouped(skipped) + ":";
        const char* between = " ";
        for (const auto& [reason, count] : tally.skipped) {
            line += between + grouped(count) + " " + reason;
            between = ", ";
        }
    }
    write_out(line + "\n");
}

void forget_action_tally() { tally = {}; }

}  // namespace vemo
