#include "report/keeper.h"

#include <string>
#include <string_view>

#include "base/run_options.h"
#include "platform/platform.h"

namespace vemo {

namespace {

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where paths name drives, they name them in either case.
bool same_path_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (!sys().has_drive_letters()) return a == b;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (fold_case(a[k]) != fold_case(b[k])) return false;
    }
    return true;
}

// True when path is top itself or lies below it: a prefix that ends at a
// separator, so that /a/bc is not under /a/b.
bool is_path_under(const std::string& path, const std::string& top) {
    if (path.size() < top.size() || !same_path_text(std::string_view(path).substr(0, top.size()), top)) return false;
    const char sep = sys().separator();
    return path.size() == top.size() || (!top.empty() && top.back() == sep) || path[top.size()] == sep;
}

// True when rule prefers candidate to the keeper so far: earlier in the
// list wins ties, so the comparison is strict.
bool is_preferred(keep_rule rule, const file_entry& candidate, const file_entry& keeper) {
    switch (rule) {
        case keep_rule::oldest: return candidate.stamp.modified_ns < keeper.stamp.modified_ns;
        case keep_rule::newest: return candidate.stamp.modified_ns > keeper.stamp.modified_ns;
        case keep_rule::first:
        case keep_rule::none: return false;
    }
    return false;
}

}  // namespace

bool is_under_kept_dir(const file_entry& e) {
    for (const std::string& top : options.action.keep_under) {
        if (is_path_under(e.dir->path, top)) return true;
    }
    return false;
}

std::optional<std::size_t> choose_keeper(const duplicate_group& group) {
    const bool only_under = !options.action.keep_under.empty();
    std::optional<std::size_t> keeper;
    for (std::size_t k = 0; k < group.members.size(); ++k) {
        const file_entry& candidate = file_list[group.members[k]];
        if (only_under && !is_under_kept_dir(candidate)) continue;
        if (!keeper || is_preferred(options.action.keep, candidate, file_list[group.members[*keeper]])) keeper = k;
    }
    return keeper;
}

}  // namespace vemo
