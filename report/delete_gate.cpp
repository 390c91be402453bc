/*
 * Checks a file against its listing again just before it is removed or relied on as the copy that
 * stays, passing along what this run itself unlinked so that its own deletes do not count as
 * foreign changes.
 */
#include "report/delete_gate.h"

#include "base/run_options.h"
#include "catalogue/own_deletes.h"
#include "detect/compare.h"
#include "platform/console.h"

namespace vemo {

bool is_still_listed(const file_entry& e) {
    const find_record listed = find_record_of(e);
    return sys().is_unchanged(e.dir->handle, listed, own_unlinks_of(listed.id));
}

bool keeps_copy_of(const file_entry& kept, const file_entry& chosen) {
    if (!is_still_listed(kept)) return false;
    return (options.match_flags & MATCH_CONTENTS) == 0 || compare_listed_files(kept, chosen) == 1;
}

bool is_on_share(const file_entry& e) { return !sys().attributes_trusted(device_of(e)); }

int delete_path_name_file(const listed_dir& dir, const find_record& listed, bool keep_last) {
    return remove_file(dir.handle, listed, keep_last);
}

int remove_file(dir_handle dir, const find_record& listed, bool keep_last) {
    own_unlinks done = own_unlinks_of(listed.id);
    if (sys().delete_file(dir, listed, done, keep_last) != 0) return -1;
    // Recorded only after success, so a refused delete leaves what is known of the file's other
    // names untouched.
    keep_own_unlinks(listed.id, done);
    return 0;
}

}  // namespace vemo
