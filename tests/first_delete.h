// The checks and deletes of a run that has deleted no name of the file
// before, as most host tests want them.
#pragma once

#include "platform/platform.h"

namespace vemo::test {

inline int delete_first_name(platform& p, dir_handle dir, const find_record& listed) {
    own_unlinks none;
    return p.delete_file(dir, listed, none, false);
}

}  // namespace vemo::test
