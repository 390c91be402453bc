/*
 * Writes a group as bare paths, gathered in one buffer and handed to write_format in a single
 * call. The buffers are static and reused from group to group, so neither writer may run on two
 * threads at once.
 */
#include "report/path_lists.h"

#include <cstring>
#include <string_view>

#include "base/progress.h"
#include "base/run_options.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

bool holds_line_break(std::string_view path) {
    return std::memchr(path.data(), '\n', path.size()) != nullptr || std::memchr(path.data(), '\r', path.size()) != nullptr;
}

void warn_left_out(std::string_view path) {
    flush_out();
    std::string line(PROGRAM_NAME);
    line += ": ";
    line += path;
    line += ": a line break in the name; left out of --format=fdupes (use --format=json or --format=null)\n";
    write_err_line(line);
}

}  // namespace

void append_entry_path(std::string& out, const file_entry& entry) {
    const std::string& dir = entry.dir->path;
    out += dir;
    const char sep = sys().separator();
    if (dir.empty() || dir.back() != sep) out += sep;
    out += std::string_view(entry.name);
}

void write_fdupes_group(const duplicate_group& group) {
    static std::string text;
    text.clear();
    std::size_t kept = 0;
    for (std::size_t pos : group.members) {
        const std::size_t start = text.size();
        append_entry_path(text, file_list[pos]);
        const std::string_view path = std::string_view(text).substr(start);
        if (holds_line_break(path)) {
            // path points into text, so it must be used before the resize takes the member out.
            warn_left_out(path);
            text.resize(start);
            continue;
        }
        text += '\n';
        ++kept;
    }
    // One path alone shows no duplicate: if two of three members are left out, nothing is written.
    if (kept < 2) return;
    text += '\n';
    write_format(text);
}

void write_null_group(const duplicate_group& group) {
    static std::string text;
    text.clear();
    for (std::size_t pos : group.members) {
        append_entry_path(text, file_list[pos]);
        text += '\0';
    }
    // A second NUL in a row ends the group, as the blank line does for fdupes.
    text += '\0';
    write_format(text);
}

}  // namespace vemo
