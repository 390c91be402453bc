/*
 * Checks the rules that decide what a walk lists, from single glob patterns up to a whole
 * run_scope. The first two tests run tables of patterns through glob_matches, compiled_glob and
 * glob_fault, with the dialect given in each row because the POSIX and Windows readings of a
 * backslash and of letter case differ. The other two build scope_rules from a run_scope and ask it
 * the questions the directory walk asks for each entry. The tests share no state beyond the two
 * dialect constants.
 */
#include "catalogue/scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vemo {
namespace {

constexpr glob_dialect POSIX = glob_dialect::posix;
constexpr glob_dialect WINDOWS = glob_dialect::windows;

TEST(scope, globs_match_whole_names_and_paths_without_crossing_separators) {
    struct match_case {
        // C++ unescapes these literals first: "\\*" reaches the matcher as a backslash and a star.
        // A \x escape takes in every hex digit after it, so a letter from a to f placed right
        // after one would change the byte.
        const char* glob;
        const char* text;
        glob_dialect dialect;
        bool matches;
    } cases[] = {
        {"node_modules", "node_modules", POSIX, true},
        {"node_modules", "node_module", POSIX, false},
        {"node_modules", "node_modules2", POSIX, false},
        {"*.o", "main.o", POSIX, true},
        {"*.o", ".o", POSIX, true},
        {"*.o", "main.obj", POSIX, false},
        {"*.o", "main.o.txt", POSIX, false},
        {"a*b*c", "aXbYbZc", POSIX, true},
        {"a*b*c", "aXbYbZ", POSIX, false},
        {"*", "", POSIX, true},
        {"?", "", POSIX, false},
        {"f?o", "foo", POSIX, true},
        {"f?o", "fo", POSIX, false},
        // '?' takes one character, however many bytes it has.
        {"f?o", "f\xC3\xA9o", POSIX, true},
        {"src/gen", "src/gen", POSIX, true},
        {"src/gen", "src/gen/x", POSIX, false},
        {"build/*/tmp", "build/x86/tmp", POSIX, true},
        {"build/*/tmp", "build/x86/debug/tmp", POSIX, false},
        {"build/*", "build/x/y", POSIX, false},
        {"*/tmp", "a/tmp", POSIX, true},
        {"*tmp", "a/tmp", POSIX, false},
        {"a?b", "a/b", POSIX, false},
        {"a*", "a/b", POSIX, false},
        {"a[/]b", "a/b", POSIX, false},
        {"a[!x]b", "a/b", POSIX, false},
        {"[abc].txt", "b.txt", POSIX, true},
        {"[abc].txt", "d.txt", POSIX, false},
        {"[a-c]x", "bx", POSIX, true},
        {"[a-c]x", "dx", POSIX, false},
        {"[!a-c]x", "dx", POSIX, true},
        {"[^a-c]x", "ax", POSIX, false},
        {"[]]", "]", POSIX, true},
        {"[!]]", "]", POSIX, false},
        {"[a-]", "-", POSIX, true},
        {"\\*", "*", POSIX, true},
        {"\\*", "x", POSIX, false},
        {"\\[a]", "[a]", POSIX, true},
        {"[\\]]", "]", POSIX, true},
        {"README", "readme", POSIX, false},
        // Windows: case does not count, either slash separates, no escape.
        {"README", "readme", WINDOWS, true},
        {"*.TXT", "notes.txt", WINDOWS, true},
        {"[A-C]x", "bX", WINDOWS, true},
        {"caf\xC3\x89", "caf\xC3\xA9", WINDOWS, true},
        {"src/gen", "SRC\\GEN", WINDOWS, true},
        {"src\\gen", "src\\gen", WINDOWS, true},
        {"build\\*\\tmp", "build\\a\\b\\tmp", WINDOWS, false},
        {"a*", "a\\b", WINDOWS, false},
        {"a?b", "a\\b", WINDOWS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.glob) + " on " + c.text);
        // An EXPECT lets the remaining rows run after a mismatch, and the trace above tells which
        // row failed.
        EXPECT_EQ(glob_matches(c.glob, c.text, c.dialect), c.matches);
        // Its literal head and tail turn texts away first: never one that matches.
        EXPECT_EQ(compiled_glob(c.glob, c.dialect).matches(c.text), c.matches);
    }
}

// A ']' standing first in a class, or right after its '!', is a member and does not close it. So
// "x[]" and "[!]" are unclosed, while "[]]" and "[!]]x" have no fault.
TEST(scope, a_glob_that_cannot_be_matched_has_its_fault) {
    struct fault_case {
        const char* glob;
        glob_dialect dialect;
        const char* fault;
    } cases[] = {
        {"", POSIX, "the pattern is empty"},
        {"[abc", POSIX, "a '[' is not closed"},
        {"x[]", POSIX, "a '[' is not closed"},
        {"[!]", POSIX, "a '[' is not closed"},
        {"a\\", POSIX, "the pattern ends with a lone backslash"},
        {"a[/]b", POSIX, "a [...] class cannot hold a separator"},
        {"a[\\]b", WINDOWS, "a [...] class cannot hold a separator"},
        {"/src", POSIX, "the pattern starts with a separator (paths are matched below their root)"},
        {"\\src", WINDOWS, "the pattern starts with a separator (paths are matched below their root)"},
        {"build/", POSIX, "the pattern ends with a separator"},
        {"build\\", WINDOWS, "the pattern ends with a separator"},
        {"a\\\\", POSIX, ""},
        {"a\\[", POSIX, ""},
        {"[]]", POSIX, ""},
        {"[!]]x", POSIX, ""},
        {"\\a", POSIX, ""},
        {"*.o", WINDOWS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glob);
        EXPECT_EQ(glob_fault(c.glob, c.dialect), c.fault);
    }
}

TEST(scope, rules_match_a_glob_with_a_separator_on_paths_and_any_other_on_names) {
    run_scope scope;
    scope.excludes = {"*.o", "src/gen", "tmp"};
    const scope_rules rules(scope, POSIX);
    // One glob with a separator among the three is enough to make paths needed.
    EXPECT_TRUE(rules.needs_paths());
    EXPECT_TRUE(rules.excludes_name("main.o"));
    EXPECT_TRUE(rules.excludes_name("tmp"));
    EXPECT_FALSE(rules.excludes_name("gen"));
    // The glob "tmp" is not tried on a path even where the last part is tmp, so a caller has to
    // ask excludes_name as well, as scope_filter does before it builds a path.
    EXPECT_FALSE(rules.excludes_path("a/b/tmp"));
    EXPECT_TRUE(rules.excludes_path("src/gen"));
    // A path glob is anchored at the root: "src/gen" does not match further down.
    EXPECT_FALSE(rules.excludes_path("lib/src/gen"));
    EXPECT_FALSE(rules.excludes_name("main.c"));

    scope.excludes = {"*.o"};
    // The changed scope is read through new scope_rules; the object built above is not asked
    // again. Without needs_paths the walk skips putting together a path for each entry.
    EXPECT_FALSE(scope_rules(scope, POSIX).needs_paths());
    EXPECT_FALSE(scope_rules(run_scope{}, POSIX).excludes_name("x"));
}

// search_dir gives its reader no filter when lists_everything is true, so a restriction it
// overlooked would be silently ignored by the walk.
TEST(scope, only_the_default_scope_lists_everything) {
    EXPECT_TRUE(scope_rules(run_scope{}, POSIX).lists_everything());
    // Each element departs from the default in one field, which shows that each restriction counts
    // by itself. A further restriction needs its own element and a larger count here.
    std::vector<run_scope> narrowed(4);
    narrowed[0].excludes = {"x"};
    narrowed[1].min_size = 1;
    narrowed[2].max_size = 1000;
    narrowed[3].one_file_system = true;
    for (const run_scope& scope : narrowed) EXPECT_FALSE(scope_rules(scope, POSIX).lists_everything());
    const scope_rules bounded(narrowed[2], POSIX);
    // The upper bound is inclusive: with max_size 1000, a size of 1000 passes and 1001 does not.
    EXPECT_TRUE(bounded.size_allowed(1000));
    EXPECT_FALSE(bounded.size_allowed(1001));
}

}  // namespace
}  // namespace vemo
