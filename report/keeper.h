// Which member of a group an action keeps: deciding, apart from doing.
#pragma once

#include <cstddef>
#include <optional>

#include "catalogue/file_list.h"
#include "report/group.h"

namespace vemo {

// The member of group the run's --keep rule keeps, by its index in
// group.members; with --keep-under chosen among the members under those
// directories. Nullopt when the rules name no keeper: the group is then
// left alone.
std::optional<std::size_t> choose_keeper(const duplicate_group& group);
// True when e lies under one of the --keep-under directories: such a
// member is never acted on.
bool is_under_kept_dir(const file_entry& e);

}  // namespace vemo
