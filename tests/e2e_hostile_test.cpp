// End-to-end: the built binary on trees that fight back (directories swapped
// for links while it runs, files rewritten while it reads them, chains
// deeper than PATH_MAX and the descriptor limit) and in a process that runs short (output that cannot be written,
// memory that runs out).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/busy_loop.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

// True when every line of err tells of one of dirs that the walk could
// not read because its name no longer led to the directory listed: a
// change, never a directory gone.
bool tells_only_of_moved(const std::string& err, const std::vector<std::string>& dirs) {
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = err.find('\n', at);
        if (end == std::string::npos) return false;
        const std::string line = err.substr(at, end - at);
        bool known = false;
        for (const std::string& dir : dirs) {
            known = known || line == "vemo: cannot read directory " + dir + ": Directory changed while vemo ran";
        }
        if (!known) return false;
        at = end + 1;
    }
    return true;
}

TEST(hostile_e2e, a_directory_swapped_for_a_link_is_never_walked_through) {
    temp_tree t;
    t.file("tree/keep.txt", "k");
    t.file("tree/sub/a.txt", "a");
    t.file("outside/OUTSIDE.TXT", "o");
    t.symlink(t.path("outside"), "tree/link");
    // Every file is one byte, so any file the walk lists shows up in the group.
    int outside_seen = 0;
    {
        // Exchanges the two names again and again, as a hostile user with
        // write access to the tree would.
        const std::string sub = t.path("tree/sub"), link = t.path("tree/link");
        busy_loop swapping([&] { renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE); });
        for (int run = 0; run < 200; ++run) {
            run_result r = run_vemo_binary({"-ms", t.root() + "/tree"});
            EXPECT_EQ(r.status, 0);
            // Caught mid-swap, a name is told as unreadable, never walked.
            EXPECT_TRUE(tells_only_of_moved(r.err, {t.path("tree/sub"), t.path("tree/link")}))
                << r.err;
            if (r.out.find("OUTSIDE") != std::string::npos) ++outside_seen;
        }
    }
    EXPECT_EQ(outside_seen, 0);
}

// Rewrites one byte at each end of a file in place, again and again until
// stopped, so that the file never holds partner's bytes at any instant
// though its first and last bytes each do at times. Every rewrite also
// moves the modification time on by a nanosecond (within one second, so
// DOS dates stay equal): the host's clock ticks more coarsely than the
// writes, and this way each shows in the file's status however fast the
// machine is.
class rewrite_loop {
public:
    explicit rewrite_loop(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {
        struct stat st;
        unsigned char first = 0, end = 0;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || st.st_size < 2 || pread(fd_, &first, 1, 0) != 1 ||
            pread(fd_, &end, 1, st.st_size - 1) != 1) {
            return;
        }
        // (first other, last as partner's) -> (other, other) ->
        // (first as partner's, other) -> (other, other) -> ...
        const off_t last = st.st_size - 1;
        steps_ = {{last, static_cast<unsigned char>(end ^ 1)}, {0, static_cast<unsigned char>(first ^ 1)},
                  {0, first}, {last, end}};
        worker_ = std::thread([this, when = st.st_mtim] {
            struct timespec times[2] = {{0, UTIME_OMIT}, when};
            while (!stop_) {
                for (const step& s : steps_) {
                    if (pwrite(fd_, &s.byte, 1, s.at) != 1) return;
                    times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
                    futimens(fd_, times);
                }
            }
        });
    }
    ~rewrite_loop() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        if (fd_ >= 0) close(fd_);
    }
    rewrite_loop(const rewrite_loop&) = delete;
    rewrite_loop& operator=(const rewrite_loop&) = delete;
    bool running() const { return worker_.joinable(); }

private:
    struct step {
        off_t at;
        unsigned char byte;
    };
    int fd_;
    std::vector<step> steps_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

TEST(hostile_e2e, a_file_rewritten_while_it_is_read_never_matches_its_partner) {
    temp_tree t;
    std::string bytes(4 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    t.file("a/same.bin", bytes);
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    t.file("b/same.bin", bytes);
    const auto started = std::chrono::steady_clock::now();
    int runs = 0, reported = 0;
    {
        rewrite_loop rewriting(t.path("b/same.bin"));
        ASSERT_TRUE(rewriting.running());
        for (; runs < 400 && std::chrono::steady_clock::now() - started < std::chrono::seconds(120); ++runs) {
            // Contents alone, and every criterion (the names and dates agree).
            const char* option = runs % 2 == 0 ? "-mc" : "-ma";
            run_result r = run_vemo_binary({option, t.path("a"), t.path("b")});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            if (r.out.find("same.bin") != std::string::npos) ++reported;
        }
    }
    EXPECT_GT(runs, 0);
    EXPECT_EQ(reported, 0) << "of " << runs << " runs";
}

// Directories one below the other, made and reached by descriptor: their
// path is longer than any the host accepts.
class deep_chain {
public:
    deep_chain(const std::string& top, int depth) : top_(top), depth_(depth) {
        int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            mkdirat(fd, "d", 0755);
            const int down = openat(fd, "d", O_RDONLY | O_DIRECTORY);
            close(fd);
            fd = down;
        }
        bottom_ = fd;
    }
    ~deep_chain() {
        if (bottom_ >= 0) close(bottom_);
    }
    deep_chain(const deep_chain&) = delete;
    deep_chain& operator=(const deep_chain&) = delete;

    // A file at the bottom holding contents, modified at when.
    void file(const std::string& name, const std::string& contents, std::time_t when) const {
        const int fd = openat(bottom_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        close(fd);
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(bottom_, name.c_str(), times, 0), 0);
    }
    bool has(const std::string& name) const {
        struct stat st;
        return fstatat(bottom_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    // The bottom directory's path as vemo prints it.
    std::string path() const {
        std::string p = top_;
        for (int level = 0; level < depth_; ++level) p += "/d";
        return p;
    }

private:
    std::string top_;
    int depth_;
    int bottom_ = -1;
};

TEST(hostile_e2e, a_tree_deeper_than_path_max_and_the_descriptor_limit_is_listed_and_deleted_in) {
    temp_tree t;
    t.file("top/same.txt", "same\n", {2001, 2, 3, 4, 5, 6});
    deep_chain chain(t.path("top"), 3000);
    chain.file("same.txt", "same\n", local_seconds({2001, 2, 3, 4, 5, 6}));
    ASSERT_GT(chain.path().size(), 4096u);
    process_setup few_descriptors;
    few_descriptors.open_files = 64;

    run_result listing = run_vemo_binary({"-mc", t.path("top")}, "", few_descriptors);
    EXPECT_EQ(listing.out, "files with matching contents (size = 5) found:\n"
                           "\t" + t.path("top/same.txt") + "\n"
                           "\t" + chain.path() + "/same.txt\n"
                           "\n");
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.status, 0);

    run_result menu = run_vemo_binary({"-vv", "-i", "-mc", t.path("top")}, "2\n", few_descriptors);
    EXPECT_NE(menu.out.find("Deleted " + chain.path() + "/same.txt\n"), std::string::npos);
    EXPECT_EQ(menu.status, 0);
    EXPECT_FALSE(chain.has("same.txt"));
    EXPECT_TRUE(t.exists("top/same.txt"));
}

// Runs vemo with args under each descriptor limit: each run prints what
// whole did, with nothing on standard error and status 0.
void expect_as_whole_under_limits(const std::vector<std::string>& args, const run_result& whole,
                                  std::initializer_list<unsigned long> limits) {
    for (unsigned long limit : limits) {
        SCOPED_TRACE(limit);
        process_setup few_descriptors;
        few_descriptors.open_files = limit;
        const run_result r = run_vemo_binary(args, "", few_descriptors);
        EXPECT_EQ(r.out, whole.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// However few descriptors the process may hold, the readers that walk a
// wide tree side by side never leave a directory out.
TEST(hostile_e2e, a_wide_tree_under_a_small_descriptor_limit_is_walked_whole) {
    temp_tree t;
    for (int d = 0; d < 40; ++d) {
        for (int s = 0; s < 5; ++s) t.file("d" + std::to_string(d) + "/s" + std::to_string(s) + "/same.txt", "x");
    }
    const run_result whole = run_vemo_binary({"-v", t.root()});
    ASSERT_NE(whole.out.find("Total # of files = 200\n"), std::string::npos) << whole.out;
    expect_as_whole_under_limits({"-v", t.root()}, whole, {10, 12, 16, 24});
}

// A class of more files than a reader holds open, too large to be held in
// memory, with kinds that part in the middle and at the last byte: under
// any descriptor limit its classes are the ones found without one.
TEST(hostile_e2e, a_large_class_under_a_small_descriptor_limit_gives_the_same_classes) {
    temp_tree t;
    const std::string same(140'000, 's');
    std::string middle = same, last = same;
    middle[70'000] = 'm';
    last.back() = 'l';
    for (int k = 0; k < 44; ++k) {
        const std::string& bytes = k % 4 == 1 ? last : k % 11 == 2 ? middle : same;
        t.file("c/f" + std::to_string(100 + k), bytes);
    }
    const run_result whole = run_vemo_binary({"-mc", t.root()});
    std::size_t groups = 0;
    for (std::size_t at = 0; (at = whole.out.find("files with matching contents", at)) != std::string::npos; ++at) ++groups;
    EXPECT_EQ(groups, 3u) << whole.out;
    EXPECT_EQ(whole.out.find("failed"), std::string::npos) << whole.out;
    expect_as_whole_under_limits({"-mc", t.root()}, whole, {12, 16, 24, 64});
}

TEST(hostile_e2e, output_that_cannot_be_written_ends_the_run_with_status_255) {
    temp_tree t;
    t.file("a/x.txt", "x");
    t.file("b/x.txt", "x");
    struct {
        process_setup::output out;
        std::vector<std::string> args;
    } cases[] = {
        {process_setup::output::full_device, {"-l", t.root()}},
        {process_setup::output::closed, {"-l", t.root()}},
        {process_setup::output::full_device, {"-v", "-i", t.root()}},
        {process_setup::output::closed, {"-i", t.root()}},
    };
    for (const auto& c : cases) {
        process_setup setup;
        setup.out = c.out;
        run_result r = run_vemo_binary(c.args, "1\n", setup);
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.err, "vemo: cannot write to standard output\n");
        EXPECT_EQ(r.status, 255);
        // A menu that could not be shown is never answered.
        EXPECT_TRUE(t.exists("a/x.txt"));
        EXPECT_TRUE(t.exists("b/x.txt"));
    }
}

// Every run under a limit on the address space either completes with the
// whole report or names what ran out and ends with status 255: it never
// aborts, and never passes part of a tree off as all of it. Start-up needs
// most of the smallest limits, so the sweep begins, in fine steps, at the
// lowest limit the loader starts the binary under (below it the child ends
// with 127 before vemo runs), and goes on in coarse ones once well past it.
TEST(hostile_e2e, memory_that_runs_out_ends_the_run_with_a_named_message) {
#ifdef VEMO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried";
#endif
    temp_tree t;
    for (int d = 0; d < 40; ++d) {
        for (int f = 0; f < 100; ++f) {
            t.file("dir" + std::to_string(d) + "/file-with-a-long-name-" + std::to_string(f),
                   std::to_string(f % 7));
        }
    }
    const std::vector<std::string> args = {"-mc", "-v", t.root()};
    const unsigned long coarse = 256 * 1024;
    const unsigned long fine = 4 * 1024;
    const unsigned long most = 512ul << 20;
    const int not_started = 127;
    process_setup setup;
    setup.address_space = 4ul << 20;
    while (run_vemo_binary({"-?"}, "", setup).status == not_started) {
        setup.address_space += coarse;
        ASSERT_LT(setup.address_space, most);
    }
    unsigned long started = setup.address_space;
    for (setup.address_space -= coarse; setup.address_space < started; setup.address_space += fine) {
        if (run_vemo_binary({"-?"}, "", setup).status != not_started) break;
    }
    started = setup.address_space;
    const run_result unlimited = run_vemo_binary(args);
    ASSERT_EQ(unlimited.status, 0);
    int exhausted = 0;
    for (;; setup.address_space += setup.address_space < started + 2 * coarse ? fine : coarse) {
        run_result r = run_vemo_binary(args, "", setup);
        if (r.status == 0) {
            // A success must be the whole report, not part of it.
            EXPECT_EQ(r.out, unlimited.out) << setup.address_space;
            break;
        }
        SCOPED_TRACE(setup.address_space);
        ASSERT_EQ(r.status, 255) << r.out << r.err;
        const bool named = r.out.ends_with(": memory allocation failure\n") ||
                           r.out.ends_with(": memory allocation failure!\n") ||
                           r.out.find("could not allocate compare file buffers") != std::string::npos;
        EXPECT_TRUE(named) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        ++exhausted;
        ASSERT_LT(setup.address_space, most);
    }
    // Some limit must have cut the run short, or nothing was tried.
    EXPECT_GT(exhausted, 0);
}

}  // namespace
}  // namespace vemo::test
