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

// A glob made ready to match many texts: the literal characters it
// starts and ends with, compared as bytes, turn most texts away before
// the matcher is run.
class compiled_glob {
public:
    compiled_glob(std::string glob, glob_dialect dialect);
    bool matches(std::string_view text) const;

private:
    std::string glob_;
    std::string head_;  // its first literal characters, as compared
    std::string tail_;  // the literal characters after its last wildcard
    bool literal_ = true;  // no wildcard: head_ is all of it
    glob_dialect dialect_;
};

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
    // True when an exclusion matched on names matches name.
    bool excludes_name(std::string_view name) const;
    // True when one matched on paths matches path, an entry's path below
    // its root (its name, for an entry of the root).
    bool excludes_path(std::string_view path) const;

private:
    std::vector<compiled_glob> name_globs_;
    std::vector<compiled_glob> path_globs_;
    std::int64_t min_size_;
    std::int64_t max_size_;
    bool one_file_system_;
};

}  // namespace vemo
