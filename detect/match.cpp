#include "detect/match.h"

#include <cstring>

#include "cli/run_options.h"
#include "detect/content_cache.h"

namespace vemo {

int files_match(const file_entry& a, const file_entry& b) {
    const std::uint8_t flags = options.match_flags;
    // Equal names mostly share one copy.
    if ((flags & MATCH_NAME) && a.name != b.name && std::strcmp(a.name, b.name) != 0) return 0;
    if ((flags & MATCH_SIZE) && a.size != b.size) return 0;
    if ((flags & MATCH_DATE) && compare_file_times(a, b) != 0) return 0;
    if ((flags & MATCH_CONTENTS) && !contents_match(a, b)) return 0;
    return 1;
}

}  // namespace vemo
