// Answers whole interactive runs with arbitrary standard input: the reader,
// the line end and the parser together. The first two bytes choose the
// listing, verbosity, criteria and order; the rest is standard input, NUL
// bytes, carriage returns, over-long lines and a missing last line feed
// included. The menus, the statistics and the files left must be the
// reference's, byte for byte, on an identical fresh tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/sim_tree.h"

namespace {

using vemo::test::fault;
using vemo::test::file_spec;
using vemo::test::tree_spec;

constexpr std::uint16_t DAY = vemo::dos_date(1992, 5, 17);
constexpr std::uint16_t NOON = vemo::dos_time(12, 0, 0);

file_spec plain_file(std::string path, std::string contents,
                     std::uint8_t attrib = vemo::ATTR_ARCHIVE, std::uint16_t date = DAY) {
    return {std::move(path), std::move(contents), date, NOON, attrib, fault::none, 0};
}

// Twenty-three copies of one file, one of them read-only, so the first menu
// is cut at twenty and a chosen file can be refused; beside them groups that
// only some criteria gather: equal sizes of other contents, equal contents
// under other names, one name at another date, and a hidden copy never listed.
tree_spec menu_tree() {
    tree_spec t;
    for (int i = 10; i < 33; ++i) {
        t.files.push_back(plain_file("C:\\D" + std::to_string(i) + "\\DUP.TXT", "same",
                                     i == 12 ? vemo::ATTR_READ_ONLY : vemo::ATTR_ARCHIVE));
    }
    t.files.push_back(plain_file("C:\\D10\\DUQ.TXT", "samf"));
    t.files.push_back(plain_file("C:\\X\\DUP.TXT", "same", vemo::ATTR_HIDDEN));
    t.files.push_back(plain_file("C:\\X\\A.B", "one"));
    t.files.push_back(plain_file("C:\\Y\\A.B", "two"));
    t.files.push_back(
        plain_file("C:\\Z\\A.B", "one", vemo::ATTR_ARCHIVE, vemo::dos_date(2000, 1, 1)));
    t.files.push_back(plain_file("C:\\X\\P1", "same"));
    t.files.push_back(plain_file("C:\\Y\\P2", "same"));
    t.roots = {"C:\\"};
    return t;
}

// Bit 0 of the first byte is -l, bits 1-2 the verbosity, bits 3-5 the
// criteria; the second byte's low bits the sort key and order.
std::vector<std::string> options_for(std::uint8_t listing, std::uint8_t order) {
    static const std::vector<std::vector<std::string>> verbosities = {
        {}, {"-v"}, {"-vv"}, {"-v", "-v"}};
    static const std::vector<std::string> criteria = {"",    "-mn",  "-ms",  "-mc",
                                                      "-ma", "-mns", "-mds", "-mcn"};
    static const std::vector<std::vector<std::string>> orders = {
        {}, {"-ss"}, {"-sd", "-od"}, {"-sn", "-od"}};
    std::vector<std::string> args{"-i"};
    if (listing & 1) args.push_back("-l");
    const auto& v = verbosities[(listing >> 1) & 3];
    args.insert(args.end(), v.begin(), v.end());
    if (const std::string& m = criteria[(listing >> 3) & 7]; !m.empty()) args.push_back(m);
    const auto& o = orders[order & 3];
    args.insert(args.end(), o.begin(), o.end());
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const tree_spec tree = menu_tree();
    const std::string answers(reinterpret_cast<const char*>(data + 2), size - 2);
    const vemo::test::paired_runs r =
        vemo::test::run_both_ways(tree, options_for(data[0], data[1]), answers);
    if (!r.agree()) {
        std::fprintf(stderr, "program and reference differ:\n%s", r.describe().c_str());
        std::abort();
    }
    return 0;
}
