// Whole runs on random simulated machines: the input's last bytes shape the
// tree (directories, names, sizes, contents, dates, attributes, aliases, read
// and allocation faults) and choose the options, the bytes left in front are
// standard input. Output, exit status and the files left must be the
// reference's, byte for byte, on identical fresh trees; a run ends with
// status 0 or -1 and deletes only what a menu may offer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sim_tree.h"

namespace {

// Takes the choices from the end of the input, a byte for each choice among
// at most 256 and two for more, and 0 once the input is used up; what is
// left in front is the rest.
class input_chooser : public vemo::test::chooser {
public:
    input_chooser(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t pick(std::size_t n) override {
        std::size_t value = 0;
        for (std::size_t range = 1; range < n && size_ > 0; range <<= 8) {
            value = value << 8 | data_[--size_];
        }
        return value % n;
    }
    std::string rest() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

bool holds(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// Nothing is deleted without -i, and no read-only or hidden file ever is.
bool keeps_protected_files(const vemo::test::tree_spec& tree, const vemo::test::paired_runs& r) {
    const bool interactive = holds(r.args, "-i");
    for (const vemo::test::file_spec& f : tree.files) {
        const bool kept = !interactive || (f.attrib & (vemo::ATTR_READ_ONLY | vemo::ATTR_HIDDEN));
        if (kept && !holds(r.program.files_left, f.path)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto combinations = vemo::test::option_combinations();
    input_chooser choices(data, size);
    const vemo::test::tree_spec tree = vemo::test::random_tree(choices);
    const std::vector<std::string>& args = vemo::test::pick_from(choices, combinations);
    const vemo::test::paired_runs r = vemo::test::run_both_ways(tree, args, choices.rest());
    // Status and protected files are checked on their own too: the reference
    // shares the code that decides them.
    const bool sound = r.agree() && (r.program.status == 0 || r.program.status == -1) &&
                       keeps_protected_files(tree, r);
    if (!sound) {
        std::fprintf(stderr, "program and reference differ, or a rule is broken:\n%stree:\n%s\n",
                     r.describe().c_str(), vemo::test::describe_tree(tree).c_str());
        std::abort();
    }
    return 0;
}
