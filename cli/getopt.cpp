/*
 * Walks argv with two cursors kept between calls, the word (optind) and the character within it
 * (optpos), so that one call yields one option. An optpos of 1 means a new word is due, and only
 * then is the end of the options tested. A second command line needs reset_getopt first.
 */
#include "cli/getopt.h"

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace vemo {

int optind = 1;
int opterr = 1;
char* optarg = nullptr;
int optpos = 1;

namespace {

// argv[0], then the complaint and the option, on standard error.
void report_option(const char* program, const char* complaint, char c) {
    if (opterr == 0) return;
    std::string line = program;
    line += complaint;
    line += c;
    line += '\n';
    sys().write_err(line);
}

bool is_options_end(int argc, char* const argv[]) {
    if (optind >= argc) return true;
    const char* arg = argv[optind];
    return arg[0] != '-' || arg[1] == '\0';
}

void step_to_next_argument() {
    ++optind;
    optpos = 1;
}

}  // namespace

int getopt(int argc, char* const argv[], const char* options) {
    if (optpos == 1) {
        if (is_options_end(argc, argv)) return -1;
        if (std::strcmp(argv[optind], "--") == 0) {
            ++optind;
            return -1;
        }
    }
    char* arg = argv[optind];
    char c = arg[optpos];
    // strchr would find the ':' markers in options as well, so a colon is refused before the
    // lookup.
    const char* found = c == ':' ? nullptr : std::strchr(options, c);
    if (found == nullptr) {
        report_option(argv[0], ": illegal option -- ", c);
        if (arg[++optpos] == '\0') step_to_next_argument();
        return 0;
    }
    if (found[1] == ':') {
        if (arg[optpos + 1] != '\0') {
            // For "-mcd" optarg points at "cd" inside argv itself, not at a copy.
            optarg = arg + optpos + 1;
            ++optind;
        } else if (++optind >= argc) {
            report_option(argv[0], ": option requires an argument -- ", c);
            optpos = 1;
            return 0;
        } else {
            optarg = argv[optind++];
        }
        optpos = 1;
        return static_cast<unsigned char>(c);
    }
    // In "-il" the i leaves optpos at 2, on the l; after the l the word is used up.
    if (arg[++optpos] == '\0') step_to_next_argument();
    optarg = nullptr;
    return static_cast<unsigned char>(c);
}

void reset_getopt() {
    optind = 1;
    opterr = 1;
    optarg = nullptr;
    optpos = 1;
}

}  // namespace vemo
