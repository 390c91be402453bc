/*
 * Resets the program-wide records in one call: the plain ones by assigning fresh values, the rest
 * through their modules' own reset functions, so that a second run in one process does not inherit
 * the first one's state.
 */
#include "cli/run_state.h"

#include "base/run_options.h"
#include "base/shown_names.h"
#include "catalogue/file_list.h"
#include "catalogue/walk.h"
#include "cli/getopt.h"
#include "detect/candidates.h"
#include "detect/content_cache.h"
#include "platform/console.h"
#include "report/delete_menu.h"
#include "report/group_action.h"
#include "report/json_format.h"
#include "report/run_totals.h"

namespace vemo {

void reset_run_state() {
    options = {};
    escape_names = {};
    totals = {};
    reset_getopt();
    clear_file_list();
    forget_walked_dirs();
    forget_candidates();
    clear_content_cache();
    reset_delete_menus();
    forget_action_tally();
    forget_json_groups();
    send_messages_to_err(false);
}

}  // namespace vemo
