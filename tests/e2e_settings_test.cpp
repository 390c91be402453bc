// End-to-end: the built binary against itself. One real tree of a few
// thousand files, most of them copies, must give byte for byte the same
// output on one processor and on all, under a descriptor limit that keeps
// few directories open and under a generous one.
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

// Names sharing long prefixes, some past the sixteen bytes a sort key holds
// of a name, equal in many directories.
std::string name_of(std::size_t k) {
    static const std::vector<std::string> stems = {"file", "file_", "a", "report-2024-quarterly-", "IMG_", "\xc3\xa9t"};
    static const std::vector<std::string> exts = {"", ".txt", ".dat", ".tar.gz"};
    return stems[k % stems.size()] + std::to_string(k / stems.size()) + exts[(k / 7) % exts.size()];
}

std::string dir_of(std::size_t k) {
    static const std::vector<std::string> tops = {"d", "deep/er", "x.y", "deep/er/est"};
    return tops[k % tops.size()] + std::to_string(k / tops.size());
}

// Contents in a few variants, the first by far the commonest; a few sizes
// run to several read buffers.
std::string contents_of(std::size_t size, std::size_t variant) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23);
    if (size > 0 && variant > 0) s[variant == 1 ? size - 1 : size / 2] = '#';
    return s;
}

// About 3,000 files in 80 directories under 500 names: most files of a
// name are copies of one file, stamp and all; the rest take any of a few
// hundred sizes and a dozen stamps. A few files get a further name.
void make_tree(const temp_tree& t) {
    std::mt19937 rng(2024);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const auto size_of = [](std::size_t k) { return k % 25 == 0 ? 70000 + 409 * k : k * 13 % 3000; };
    std::set<std::string> taken;
    std::vector<std::string> files;
    while (files.size() < 3000) {
        const std::size_t name = pick(500);
        const std::string path = dir_of(pick(80)) + "/" + name_of(name);
        if (!taken.insert(path).second) continue;
        const bool copy = pick(5) != 0;
        const std::size_t k = copy ? name % 250 : pick(250);
        const std::size_t stamp = copy ? name % 12 : pick(12);
        const std::size_t r = pick(10);
        t.file(path, contents_of(size_of(k), r < 7 ? 0 : r < 9 ? 1 : 2),
               {2001 + static_cast<int>(stamp % 3), 1 + static_cast<int>(stamp / 3), 1, 12, 0, 0});
        files.push_back(path);
    }
    for (int n = 0; n < 40; ++n) {
        const std::string path = dir_of(pick(80)) + "/" + name_of(pick(500));
        if (!taken.insert(path).second) continue;
        if (::link(t.path(files[pick(files.size())]).c_str(), t.path(path).c_str()) != 0)
            throw std::runtime_error("link failed: " + path);
    }
}

// Runs the child on the first processor of the test's own, as taskset
// would: the child takes its affinity, and with it one reader.
class one_processor {
public:
    one_processor() {
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("sched_getaffinity failed");
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &one);
            break;
        }
        if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    }
    ~one_processor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    one_processor(const one_processor&) = delete;
    one_processor& operator=(const one_processor&) = delete;

private:
    cpu_set_t saved_;
};

struct binary_setting {
    const char* label;
    bool one_reader;
    unsigned long open_files;  // 0: the limit the test runs under
};

// A limit of 32 keeps a handful of directories open and allows the readers
// few descriptors each; 4,096 keeps every directory of the tree.
// ThreadSanitizer keeps one record per descriptor number for the process,
// where each reader has a descriptor table of its own (unshare): the same
// number open in two readers' tables is reported as a race on it.
#if defined(__SANITIZE_THREAD__)
constexpr bool ONE_TABLE_ASSUMED = true;
#elif defined(__has_feature)
constexpr bool ONE_TABLE_ASSUMED = __has_feature(thread_sanitizer);
#else
constexpr bool ONE_TABLE_ASSUMED = false;
#endif

std::vector<binary_setting> binary_settings() {
    std::vector<binary_setting> all = {{"one reader, 4096 descriptors", true, 4096},
                                       {"one reader, the test's limit", true, 0}};
    if (!ONE_TABLE_ASSUMED) {
        all.push_back({"all readers, 4096 descriptors", false, 4096});
        all.push_back({"all readers, the test's limit", false, 0});
    }
    all.push_back({"one reader, 32 descriptors", true, 32});
    if (!ONE_TABLE_ASSUMED) all.push_back({"all readers, 32 descriptors", false, 32});
    return all;
}

run_result run_with(const binary_setting& s, const std::vector<std::string>& args) {
    process_setup setup;
    setup.open_files = s.open_files;
    if (!s.one_reader) return run_vemo_binary(args, "", setup);
    const one_processor pinned;
    return run_vemo_binary(args, "", setup);
}

class real_tree_settings : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    static void SetUpTestSuite() {
        tree = new temp_tree;
        make_tree(*tree);
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }
    static temp_tree* tree;
};

temp_tree* real_tree_settings::tree = nullptr;

TEST_P(real_tree_settings, give_one_output) {
    std::vector<std::string> args = GetParam();
    args.push_back(tree->root());
    const std::vector<binary_setting> settings = binary_settings();
    const run_result first = run_with(settings[0], args);
    ASSERT_EQ(first.status, 0) << first.err;
    // Not vacuous: hundreds of groups were listed.
    EXPECT_GT(std::count(first.out.begin(), first.out.end(), '\n'), 1000);
    for (const binary_setting& s : settings) {
        const run_result r = run_with(s, args);
        EXPECT_EQ(r.status, first.status) << s.label;
        EXPECT_EQ(r.err, first.err) << s.label;
        EXPECT_TRUE(r.out == first.out) << s.label << ": the output differs from " << settings[0].label;
    }
}

INSTANTIATE_TEST_SUITE_P(e2e, real_tree_settings,
                         ::testing::Values(std::vector<std::string>{"-ma", "-l", "-v"},
                                           std::vector<std::string>{"-mc", "-ss", "-od"},
                                           std::vector<std::string>{"-mcn", "-sn", "-l"},
                                           std::vector<std::string>{"-mn", "-sn", "-v"},
                                           std::vector<std::string>{"-ms", "-ss", "-l"},
                                           std::vector<std::string>{"-sd", "-od", "-v", "-v"}));

// Two descriptors beside the standard streams are all a comparison of
// two files needs: under any limit vemo starts with, every pair is
// compared, however few files the readers may hold open.
TEST(e2e_descriptor_limits, every_limit_the_walk_runs_under_compares_every_pair) {
#ifdef VEMO_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtimes need descriptors of their own";
#else
    temp_tree t;
    const auto add = [&](const std::string& path, std::size_t size, std::size_t variant) {
        t.file(path, contents_of(size, variant), {2003, 4, 1, 12, 0, 0});
    };
    // Over the bytes a class is held in memory up to.
    add("a/copy.bin", 200000, 0);
    add("b/copy.bin", 200000, 0);
    add("a/apart.bin", 150000, 0);
    add("b/apart.bin", 150000, 1);
    add("a/three.bin", 140000, 2);
    add("b/three.bin", 140000, 2);
    add("c/three.bin", 140000, 2);
    const std::vector<std::string> args = {"-mc", t.root()};
    const run_result unlimited = run_vemo_binary(args, "", process_setup{});
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    EXPECT_EQ(unlimited.err, "");
    EXPECT_NE(unlimited.out.find(t.path("b/copy.bin")), std::string::npos) << unlimited.out;
    EXPECT_NE(unlimited.out.find(t.path("c/three.bin")), std::string::npos) << unlimited.out;
    EXPECT_EQ(unlimited.out.find("apart"), std::string::npos) << unlimited.out;
    for (const unsigned long limit : {5ul, 6ul, 7ul, 8ul, 10ul, 16ul}) {
        process_setup setup;
        setup.open_files = limit;
        const run_result r = run_vemo_binary(args, "", setup);
        EXPECT_EQ(r.status, unlimited.status) << limit << " descriptors";
        EXPECT_EQ(r.err, unlimited.err) << limit << " descriptors";
        EXPECT_EQ(r.out, unlimited.out) << limit << " descriptors";
    }
#endif
}

}  // namespace
}  // namespace vemo::test
