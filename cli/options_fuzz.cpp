// Feeds arbitrary command lines (the input split at NUL bytes, after argv[0]
// "VEMO") to the option scanner and interpretation on the simulated machine,
// where the end of a run is caught in process, and checks what every command
// line must give: either a complete, consistent record and the index of a
// path, in silence, or an end with the documentation (status 0) or with the
// usage text last (status -1, 255 to the shell).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_options.h"
#include "cli/options.h"
#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Each argument in a buffer of exactly its size, so that any read past its
// end is caught; the program may fold arguments in place.
class fuzzed_argv {
public:
    fuzzed_argv(const std::uint8_t* data, std::size_t size) {
        add("VEMO", 4);
        const char* text = reinterpret_cast<const char*>(data);
        for (std::size_t start = 0; size > 0 && start <= size;) {
            const void* nul = std::memchr(text + start, '\0', size - start);
            const std::size_t end =
                nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
            add(text + start, end - start);
            start = end + 1;
        }
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

private:
    void add(const char* text, std::size_t length) {
        auto copy = std::make_unique<char[]>(length + 1);
        std::memcpy(copy.get(), text, length);
        copy[length] = '\0';
        pointers_.push_back(copy.get());
        strings_.push_back(std::move(copy));
    }

    std::vector<std::unique_ptr<char[]>> strings_;
    std::vector<char*> pointers_;
};

bool is_flag(std::uint8_t value) { return value == 0 || value == 1; }

struct printed_texts {
    std::string usage;
    std::string documentation;
    std::string help;
    std::string version;
};

// Each is printed on a machine of its own, so they are taken once, before a
// run's machine is installed.
const printed_texts& expected_texts() {
    static const printed_texts texts{vemo::test::usage_text(), vemo::test::documentation_text(),
                                     vemo::test::help_text(), vemo::test::version_text()};
    return texts;
}

// --version alone prints the title and version lines; --help alone the
// documentation with the long options; -? anywhere the documentation.
const std::string& text_ending(const printed_texts& expected, fuzzed_argv& args) {
    const std::string sole = args.argc() == 2 ? args.argv()[1] : "";
    if (sole == "--version") return expected.version;
    if (sole == "--help") return expected.help;
    return expected.documentation;
}

void check_ended(int status, const printed_texts& expected, fuzzed_argv& args,
                 const std::string& out, const std::string& err) {
    if (status == 0) {
        // -? is acted on at once, and nothing before it is printed.
        require(out == text_ending(expected, args) && err.empty());
    } else {
        require(status == -1 && out.ends_with(expected.usage));
    }
}

// The first path stands where the options end: it is the lone "-", or does
// not begin with '-', or follows "--".
void check_returned(int first, fuzzed_argv& args, const std::string& out, const std::string& err) {
    using vemo::options;
    require(first >= 1 && first < args.argc());
    const char* path = args.argv()[first];
    require(path[0] != '-' || path[1] == '\0' || std::strcmp(args.argv()[first - 1], "--") == 0);
    require(out.empty() && err.empty());
    const std::uint8_t all = vemo::MATCH_CONTENTS | vemo::MATCH_DATE | vemo::MATCH_SIZE |
                             vemo::MATCH_NAME;
    require(options.match_flags != 0 && (options.match_flags & ~all) == 0);
    require(!(options.match_flags & vemo::MATCH_CONTENTS) ||
            (options.match_flags & vemo::MATCH_SIZE));
    require(options.sort_key == vemo::SORT_DATE || options.sort_key == vemo::SORT_SIZE ||
            options.sort_key == vemo::SORT_NAME);
    require(is_flag(options.descending) && is_flag(options.interactive) &&
            is_flag(options.long_listing));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const printed_texts& expected = expected_texts();
    vemo::dos_sim sim;
    vemo::test::reset_program_state();
    vemo::set_platform(sim);
    fuzzed_argv args(data, size);
    std::optional<int> status;
    int first = 0;
    try {
        first = vemo::parse_options(args.argc(), args.argv());
    } catch (const vemo::simulated_exit& e) {
        status = e.status;
    }
    if (status) {
        check_ended(*status, expected, args, sim.out_text(), sim.err_text());
    } else {
        check_returned(first, args, sim.out_text(), sim.err_text());
    }
    return 0;
}
