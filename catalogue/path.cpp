/*
 * Joins a directory and an entry name, as a string or straight to output, and recognises dot
 * entries.
 */
#include "catalogue/path.h"

#include <cstring>
#include <new>

#include "base/shown_names.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {
bool ends_in_separator(const std::string& dir) {
    return !dir.empty() && dir.back() == sys().separator();
}
}  // namespace

std::string append_dir_to_path(const std::string& dir, const std::string& name) {
    std::string path;
    try {
        // Room for both parts and a separator, so the appends below need no allocation outside the
        // try.
        path.reserve(dir.size() + 1 + name.size());
    } catch (const std::bad_alloc&) {
        write_out("append_dir_to_path: memory allocation failure!\n");
        sys().exit_process(-1);
    }
    path += dir;
    // An empty dir gets one too: "" and "a" give "/a" where '/' separates.
    if (!ends_in_separator(dir)) path += sys().separator();
    path += name;
    return path;
}

void print_path(const std::string* dir, std::string_view name) {
    if (dir == nullptr) return;
    // Kept in a local because the view printed below points at it.
    const char sep = sys().separator();
    write_out({shown_out(*dir), ends_in_separator(*dir) ? std::string_view() : std::string_view(&sep, 1), shown_out(name)});
}

bool is_dot_dir(const char* name) {
    if (name == nullptr) return false;
    std::size_t n = std::strlen(name);
    // Length is checked first, so "..." and ".a" count as ordinary names.
    if (n == 1) return name[0] == '.';
    if (n == 2) return name[0] == '.' && name[1] == '.';
    return false;
}

}  // namespace vemo
