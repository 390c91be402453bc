/*
 * Remembers one record per file identity for the life of the process; a lookup adds nothing, and
 * storing again replaces the earlier record.
 */
#include "catalogue/own_deletes.h"

#include <unordered_map>

namespace vemo {

namespace {

struct identity_hash {
    std::size_t operator()(const file_identity& id) const {
        return std::hash<std::uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

std::unordered_map<file_identity, own_unlinks, identity_hash>& records() {
    static std::unordered_map<file_identity, own_unlinks, identity_hash> kept;
    return kept;
}

}  // namespace

const own_unlinks& own_unlinks_of(const file_identity& id) {
    // Shared by every identity without a record, so a miss can answer by reference too.
    static const own_unlinks none;
    auto found = records().find(id);
    return found == records().end() ? none : found->second;
}

void keep_own_unlinks(const file_identity& id, const own_unlinks& done) { records()[id] = done; }

void forget_own_deletes() { records().clear(); }

}  // namespace vemo
