#include "cli/long_options.h"

#include <limits>
#include <string>
#include <string_view>

#include "base/run_options.h"
#include "base/texts.h"
#include "catalogue/roots.h"
#include "catalogue/scope.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

// Ends the run as every usage error does: the message, the usage text and
// status -1. exit_process never returns.
void stop_with(const std::string& message) {
    write_out(message);
    print_usage();
    sys().exit_process(-1);
}

// "vemo: WHAT 'VALUE' after OPTION" and the rest of the line.
std::string quoted_after(std::string_view what, std::string_view value, std::string_view option,
                         std::string_view rest = "") {
    std::string line(PROGRAM_NAME);
    for (std::string_view part : {std::string_view(": "), what, std::string_view(" '"), value,
                                  std::string_view("' after "), option, rest, std::string_view("\n")}) {
        line += part;
    }
    return line;
}

void apply_format(std::string_view value) {
    if (value == "json") {
        options.format = output_format::json;
    } else if (value == "fdupes") {
        options.format = output_format::fdupes;
    } else if (value == "null") {
        options.format = output_format::null;
    } else {
        stop_with(quoted_after("unknown format", value, "--format", " (json, fdupes or null)"));
    }
}

// The multiple a size suffix stands for, 1 for none, 0 for none known.
std::int64_t suffix_multiple(std::string_view suffix) {
    if (suffix.empty()) return 1;
    if (suffix.size() != 1) return 0;
    switch (suffix[0]) {
        case 'K': case 'k': return std::int64_t{1} << 10;
        case 'M': case 'm': return std::int64_t{1} << 20;
        case 'G': case 'g': return std::int64_t{1} << 30;
        case 'T': case 't': return std::int64_t{1} << 40;
        default: return 0;
    }
}

// Decimal digits and an optional K, M, G or T (binary multiples); -1 for
// anything else, or a size beyond what a file can have.
std::int64_t parse_size(std::string_view value) {
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    const std::int64_t multiple = suffix_multiple(value.substr(digits));
    if (digits == 0 || multiple == 0) return -1;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int digit = value[k] - '0';
        if (n > (largest - digit) / 10) return -1;
        n = n * 10 + digit;
    }
    return n > largest / multiple ? -1 : n * multiple;
}

std::int64_t size_after(std::string_view value, std::string_view option) {
    const std::int64_t size = parse_size(value);
    if (size < 0) stop_with(quoted_after("invalid size", value, option));
    return size;
}

void apply_exclude(std::string_view value) {
    const std::string fault = glob_fault(value);
    if (!fault.empty()) stop_with(quoted_after("invalid pattern", value, "--exclude", ": " + fault));
    options.scope.excludes.emplace_back(value);
}

void apply_keep(std::string_view value) {
    if (value == "first") {
        options.action.keep = keep_rule::first;
    } else if (value == "oldest") {
        options.action.keep = keep_rule::oldest;
    } else if (value == "newest") {
        options.action.keep = keep_rule::newest;
    } else {
        stop_with(quoted_after("unknown rule", value, "--keep", " (first, oldest or newest)"));
    }
}

// Each --keep-under directory in the absolute form its files' paths take
// when it is walked as a root or below one.
void resolve_keep_under() {
    for (std::string& dir : options.action.keep_under) {
        std::string resolved;
        if (!resolve_dir_path(dir, resolved)) stop_with(quoted_after("cannot enter directory", dir, "--keep-under"));
        dir = resolved;
    }
}

// An action deletes without a menu: only equal bytes are evidence enough,
// and no other way of choosing or reporting goes with it.
void settle_action() {
    const run_action& action = options.action;
    const std::string program(PROGRAM_NAME);
    if (action.keep == keep_rule::none) {
        if (action.dry_run) stop_with(program + ": --dry-run needs --keep\n");
        if (!action.keep_under.empty()) stop_with(program + ": --keep-under needs --keep\n");
        return;
    }
    if ((options.match_flags & MATCH_CONTENTS) == 0)
        stop_with(program + ": --keep needs -mc or -ma: names, sizes and dates are no evidence that bytes are equal\n");
    if (options.interactive) stop_with(program + ": --keep cannot be used with -i\n");
    if (options.format != output_format::listing) stop_with(program + ": --keep cannot be used with --format\n");
    resolve_keep_under();
}

// The value of arg when it is "--NAME=VALUE" for name.
bool value_of(std::string_view arg, std::string_view name, std::string_view& value) {
    if (arg.size() <= name.size() || arg.substr(0, name.size()) != name || arg[name.size()] != '=') return false;
    value = arg.substr(name.size() + 1);
    return true;
}

}  // namespace

bool take_long_option(const char* text) {
    const std::string_view arg(text);
    if (arg.size() < 3 || arg.substr(0, 2) != "--") return false;
    std::string_view value;
    if (value_of(arg, "--format", value)) {
        apply_format(value);
    } else if (value_of(arg, "--exclude", value)) {
        apply_exclude(value);
    } else if (value_of(arg, "--min-size", value)) {
        options.scope.min_size = size_after(value, "--min-size");
    } else if (value_of(arg, "--max-size", value)) {
        options.scope.max_size = size_after(value, "--max-size");
    } else if (arg == "--one-file-system") {
        options.scope.one_file_system = true;
    } else if (value_of(arg, "--keep", value)) {
        apply_keep(value);
    } else if (value_of(arg, "--keep-under", value)) {
        options.action.keep_under.emplace_back(value);
    } else if (arg == "--dry-run") {
        options.action.dry_run = true;
    } else {
        return false;
    }
    return true;
}

void settle_long_options() {
    if (options.format != output_format::listing && options.interactive)
        stop_with(std::string(PROGRAM_NAME) + ": --format cannot be used with -i\n");
    if (options.scope.min_size > options.scope.max_size)
        stop_with(std::string(PROGRAM_NAME) + ": --min-size is larger than --max-size\n");
    settle_action();
}

}  // namespace vemo
