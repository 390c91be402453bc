// The checks every delete passes, from a menu or an action: a name is
// removed only while its file is still the one listed, and only while a
// copy of what it held stays.
#pragma once

#include "catalogue/file_list.h"
#include "platform/platform.h"

namespace vemo {

// True while e's file is still as listed, but for the names of it this
// run's own deletes removed.
bool is_still_listed(const file_entry& e);
// True when kept, a file that stays, still holds what chosen held when
// listed: as listed, and with contents among the criteria its bytes
// still chosen's (both opened now and compared whole).
bool keeps_copy_of(const file_entry& kept, const file_entry& chosen);
// True when e lies on a share, whose cache may show a file as listed when
// the server holds it moved or rewritten.
bool is_on_share(const file_entry& e);
// Deletes the listed file from dir, but only while it is still the file
// that was listed (same identity, size and timestamp, and the same change
// stamp unless only this run's own deletes of its other names moved it on)
// and not read-only, and with keep_last only while it has another name: 0
// on success, -1 otherwise.
int delete_path_name_file(const listed_dir& dir, const find_record& listed, bool keep_last = false);
// The system's delete, relative to the directory's handle: 0 or -1.
int remove_file(dir_handle dir, const find_record& listed, bool keep_last = false);

}  // namespace vemo
