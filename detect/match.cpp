#include "detect/match.h"

#include <cstring>

#include "base/run_options.h"
#include "detect/content_cache.h"

namespace vemo {

namespace {

// One file listed under two names it never had at once, as when it moved
// from a directory already listed to one not yet listed: it is one file,
// never its own duplicate.
bool seen_twice(const file_entry& a, const file_entry& b) {
    return a.inode == b.inode && a.device == b.device && !(a.linked && b.linked);
}

}  // namespace

int files_match(std::size_t at_a, std::size_t at_b) {
    const file_entry& a = file_list[at_a];
    const file_entry& b = file_list[at_b];
    const std::uint8_t flags = options.match_flags;
    if (a.gone || b.gone || seen_twice(a, b)) return 0;
    // Equal names mostly share one copy.
    if ((flags & MATCH_NAME) && a.name != b.name && std::strcmp(a.name, b.name) != 0) return 0;
    if ((flags & MATCH_SIZE) && a.size != b.size) return 0;
    if ((flags & MATCH_DATE) && compare_file_times(a, b) != 0) return 0;
    if ((flags & MATCH_CONTENTS) && !contents_match_at(at_a, at_b)) return 0;
    return 1;
}

}  // namespace vemo
