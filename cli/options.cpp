#include "cli/options.h"

#include <cstring>

#include "base/run_options.h"
#include "base/texts.h"
#include "cli/getopt.h"
#include "cli/long_options.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

// Both cases of every letter, so that the scanner accepts -L as it does -l.
constexpr const char* OPTION_STRING = "IiLlM:m:O:o:S:s:Vv?";

// Which letters were given with -m; c, d, n and s also set match_flags.
struct criteria_letters {
    bool a = false;
    bool c = false;
    bool d = false;
    bool n = false;
    bool s = false;
};

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An empty argument has no first character, so it never qualifies.
bool begins_with_one_of(const char* arg, const char* allowed) {
    return arg != nullptr && arg[0] != '\0' && std::strchr(allowed, arg[0]) != nullptr;
}

// Ends the run; exit_process never returns, though GCC cannot see that
// through the virtual call.
void stop_with_usage() {
    print_usage();
    sys().exit_process(-1);
}

void stop_with_message(const char* format) {
    print_out(format, PROGRAM_NAME);
    stop_with_usage();
}

void add_criterion(char letter, criteria_letters& given) {
    switch (letter) {
        case 'a': given.a = true; break;
        case 'c': given.c = true; options.match_flags |= MATCH_CONTENTS; break;
        case 'd': given.d = true; options.match_flags |= MATCH_DATE; break;
        case 'n': given.n = true; options.match_flags |= MATCH_NAME; break;
        case 's': given.s = true; options.match_flags |= MATCH_SIZE; break;
        default:
            print_out("%s: invalid match criteria '%c' specified\n", PROGRAM_NAME, letter);
            stop_with_usage();
    }
}

void apply_match(char* arg, criteria_letters& given) {
    if (!begins_with_one_of(arg, "AaCcDdNnSs"))
        return stop_with_message("%s: must specify 'a' or 'c', 'd', 'n' and/or 's' after -m\n");
    for (char* p = arg; *p != '\0'; ++p) {
        *p = fold_case(*p);
        add_criterion(*p, given);
    }
}

// Only the first letter counts; the rest of the argument is ignored.
void apply_order(char* arg) {
    if (!begins_with_one_of(arg, "AaDd"))
        return stop_with_message("%s: must specify 'a' or 'd' after -o\n");
    arg[0] = fold_case(arg[0]);
    options.descending = arg[0] == 'd';
}

void apply_sort(char* arg) {
    if (!begins_with_one_of(arg, "DdNnSs"))
        return stop_with_message("%s: must specify 'd', 'n' or 's' after -s\n");
    arg[0] = fold_case(arg[0]);
    switch (arg[0]) {
        case 'd': options.sort_key = SORT_DATE; break;
        case 'n': options.sort_key = SORT_NAME; break;
        default: options.sort_key = SORT_SIZE; break;
    }
}

void show_documentation() {
    print_documentation();
    sys().exit_process(0);
}

void show_help() {
    print_help();
    sys().exit_process(0);
}

void show_version() {
    print_version();
    sys().exit_process(0);
}

// Users type --help and --version by habit. They are honoured only as the
// sole argument, so every other command line keeps the scanner's rules.
void answer_sole_long_option(const char* arg) {
    if (std::strcmp(arg, "--help") == 0) show_help();
    if (std::strcmp(arg, "--version") == 0) show_version();
}

void apply_option(int c, criteria_letters& given) {
    switch (fold_case(static_cast<char>(c))) {
        case 'i': options.interactive = 1; break;
        case 'l': options.long_listing = 1; break;
        case 'm': apply_match(optarg, given); break;
        case 'o': apply_order(optarg); break;
        case 's': apply_sort(optarg); break;
        case 'v': ++options.verbosity; break;
        case '?': show_documentation(); break;
        default: stop_with_usage(); break;
    }
}

void settle_criteria(const criteria_letters& given) {
    if (given.a) {
        if (given.c || given.d || given.n || given.s)
            stop_with_message("%s: -ma option conflicts with -mc, -md, -mn or -ms\n");
        options.match_flags = MATCH_CONTENTS | MATCH_DATE | MATCH_SIZE | MATCH_NAME;
    } else if (!(given.c || given.d || given.n || given.s)) {
        options.match_flags = MATCH_DATE | MATCH_SIZE | MATCH_NAME;
    } else if (options.match_flags & MATCH_CONTENTS) {
        options.match_flags |= MATCH_SIZE;
    }
}

}  // namespace

int parse_options(int argc, char** argv) {
    if (argc < 2) stop_with_usage();
    if (argc == 2) answer_sole_long_option(argv[1]);
    criteria_letters given;
    for (;;) {
        // At the start of an argument, where the scanner would reject a
        // long option, a long option is taken whole.
        if (optpos == 1 && optind < argc && take_long_option(argv[optind])) {
            ++optind;
            continue;
        }
        const int c = getopt(argc, argv, OPTION_STRING);
        if (c == -1) break;
        apply_option(c, given);
    }
    if (optind >= argc) stop_with_message("%s: at least one path specification required\n");
    settle_criteria(given);
    settle_long_options();
    if (options.sort_key == 0) options.sort_key = SORT_NAME;
    return optind;
}

}  // namespace vemo
