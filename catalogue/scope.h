// Which files the walk lists: the exclusions, the size bounds and the
// one-file-system rule of options.scope.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_options.h"

namespace vemo {

// How a glob reads: on POSIX case counts, '/' alone separates and a
// backslash escapes the character after it; where the platform separates
// with '\' (Windows, DOS) case does not count, '\' and '/' both separate
// and nothing escapes.
enum class glob_dialect : std::uint8_t { posix, windows };

// The dialect of the active platform.
glob_dialect platform_dialect();

// Why glob cannot be matched (an unclosed '[', a lone trailing
// backslash, an empty pattern, a separator in a class), or empty when it
// can.
std::string glob_fault(std::string_view glob, glob_dialect dialect);
std::string glob_fault(std::string_view glob);

// True when the whole of text matches glob, which has no fault. '*' and
// '?' never match a separator; '[...]' holds characters and ranges, '!' or
// '^' first negating it and a ']' right after them standing for itself.
bool glob_matches(std::string_view glob, std::string_view text, glob_dialect dialect);

// The scope of a run, made ready for the walk: each exclusion is matched
// against a name when it holds no separator (a name has none, and a path
// below its root that holds one cannot match it), else against the path.
class scope_rules {
public:
    scope_rules(const run_scope& scope, glob_dialect dialect);

    // True when the run lists every file of every tree: no rule to apply.
    bool lists_everything() const;
    // True when some exclusion is matched against paths, which the walk
    // must then keep for each directory.
    bool needs_paths() const { return !path_globs_.empty(); }
    bool one_file_system() const { return one_file_system_; }
    bool size_allowed(std::int64_t size) const { return size >= min_size_ && size <= max_size_; }
    // True when the entry name, at path below its root (path is name for an
    // entry of the root; unused unless needs_paths), is excluded.
    bool excludes(std::string_view name, std::string_view path) const;

private:
    std::vector<std::string> name_globs_;
    std::vector<std::string> path_globs_;
    std::int64_t min_size_;
    std::int64_t max_size_;
    bool one_file_system_;
    glob_dialect dialect_;
};

}  // namespace vemo
