// What the listing fixtures of every host hold in common: two duplicate
// groups, README.TXT and a.c, each in the tree's "docs" and "old".
#pragma once

#include <string>

namespace vemo::test {

// The default listing of those groups, with the tree's own paths.
template <typename Tree>
std::string two_groups_listing(const Tree& t) {
    return "file README.TXT found in directories:\n"
           "\t" + t.path("docs") + "\n"
           "\t" + t.path("old") + "\n"
           "\n"
           "file a.c found in directories:\n"
           "\t" + t.path("docs") + "\n"
           "\t" + t.path("old") + "\n"
           "\n";
}

}  // namespace vemo::test
