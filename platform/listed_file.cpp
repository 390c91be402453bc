#include "platform/platform.h"

namespace vemo {

bool same_file_as_listed(const find_record& now, const find_record& listed, const own_unlinks& done) {
    if (now.id != listed.id || now.size != listed.size || now.date != listed.date ||
        now.time != listed.time || now.stamp.modified_ns != listed.stamp.modified_ns) {
        return false;
    }
    if (done.names == 0) return now.stamp.changed_ns == listed.stamp.changed_ns;
    // Anyone else's link or unlink would leave another count.
    return done.links_before > done.names && now.links == done.links_before - done.names;
}

void note_own_unlink(own_unlinks& done, std::uint32_t links_before) {
    if (done.names == 0) done.links_before = links_before;
    ++done.names;
}

}  // namespace vemo
