// What this run's own deletes have done to each file they removed a name
// of, so that no later check of the file takes them for someone else's
// change: removing one name of a file moves its change time on.
#pragma once

#include "platform/platform.h"

namespace vemo {

// What vemo removed of the file id so far; none for a file it left alone.
const own_unlinks& own_unlinks_of(const file_identity& id);
// Records done as what vemo removed of the file id.
void keep_own_unlinks(const file_identity& id, const own_unlinks& done);
// Forgets every record (for tests and new runs).
void forget_own_deletes();

}  // namespace vemo
