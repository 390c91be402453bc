#include "catalogue/roots.h"

#include "base/run_options.h"
#include "base/shown_names.h"
#include "base/texts.h"
#include "catalogue/walk.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

int drive_number(char letter) {
    char lower = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
    return lower - 'a';
}

// Selects the drive of a current-directory path such as "C:\DOCS".
void select_drive_of(const std::string& current) {
    if (sys().has_drive_letters() && !current.empty()) sys().select_drive(current[0] - 'A');
}

}  // namespace

int resolve_dir_path(const std::string& path, std::string& out) {
    // The directories are kept by the host, not by their paths: a path that
    // no longer leads back would leave later arguments resolving elsewhere.
    const std::string first = sys().current_dir();
    const std::unique_ptr<saved_dir> first_dir = sys().save_current_dir();
    // The drive whose directory the change sets is selected first, so that
    // the change is read back and undone there, however the path names it.
    if (const int drive = sys().drive_named_by(path); drive >= 0) sys().select_drive(drive);
    const std::unique_ptr<saved_dir> second_dir = sys().save_current_dir();
    int answer = 0;
    if (sys().change_dir(path) == 0) {
        out = sys().current_dir();
        answer = 1;
    }
    second_dir->restore();
    select_drive_of(first);
    first_dir->restore();
    return answer;
}

bool is_bare_drive(const std::string& path) {
    return sys().has_drive_letters() && path.size() == 2 && path[1] == ':';
}

void select_drive_or_exit(const std::string& path, const std::string& saved) {
    int drive = drive_number(path[0]);
    int drives = sys().select_drive(drive);
    // A drive that cannot be selected leaves the current one in place; the
    // walk must not silently go on there instead.
    const std::string now = sys().current_dir();
    bool selected = !now.empty() && drive_number(now[0]) == drive;
    if (drive + 1 > drives || !selected) {
        select_drive_of(saved);
        write_out({"drive '", shown_out(std::string_view(path).substr(0, 1)), "' is not accessable\n"});
        print_usage();
        sys().exit_process(-1);
    }
}

const std::string& drive_current_dir(const std::string& path, std::string& out) {
    const std::string saved = sys().current_dir();
    select_drive_or_exit(path, saved);
    out = sys().current_dir();
    select_drive_of(saved);
    sys().change_dir(saved);
    return out;
}

void search_root(const char* name, const std::string& path) {
    static std::string bare_drive_dir;
    const std::string& root = is_bare_drive(path) ? drive_current_dir(path, bare_drive_dir) : path;
    std::optional<unsigned> status;
    bool is_root_dir = sys().path_exists(root) &&
                       (!(status = sys().query_status(root)) || (*status & MODE_DIRECTORY));
    if (!is_root_dir) {
        write_out({name, ": directory ", shown_out(root), " does not exist\n"});
        print_usage();
        sys().exit_process(-1);
    }
    search_dir(root);
    if (options.verbosity > 1) write_out("\n");
}

}  // namespace vemo
