// End-to-end: the built binary's delete menus on real fixture trees, answered
// through a pipe.
#include <fcntl.h>
#include <stdio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

constexpr local_time MAY_1992 = {1992, 5, 17, 14, 3, 22};
const std::string PROMPT = "\nEnter list of files to delete (hit CR for none)\n";

// vemo running with pipes on all three standard handles, answered one line
// at a time; the process is killed if the test ends before it does.
class dialogue {
public:
    explicit dialogue(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> store{VEMO_BINARY};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~dialogue() {
        close_input();
        if (from_ >= 0) close(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    dialogue(const dialogue&) = delete;
    dialogue& operator=(const dialogue&) = delete;

    // Everything written until the output ends with suffix, the program
    // has ended, or nothing has come for a long while (the program is
    // then waiting with its output unflushed).
    std::string read_until(const std::string& suffix) {
        std::string got;
        char buf[4096];
        while (!got.ends_with(suffix)) {
            struct pollfd p = {from_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    void answer(const std::string& line) {
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("write");
        }
    }
    void close_input() {
        if (to_ >= 0) close(to_);
        to_ = -1;
    }
    // Ends the input, collects the rest of the output and the exit status.
    int finish(std::string& rest) {
        close_input();
        rest = read_until("\x01never");
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

class interactive_tree : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"docs", "new", "old"}) {
            t.file(std::string(dir) + "/README.TXT", "hello\n", MAY_1992);
        }
        t.file("docs/a.c", "x", MAY_1992);
        t.file("old/a.c", "x", MAY_1992);
    }

    std::string readme_menu() const {
        return "file README.TXT found in directories:\n"
               "1)\t" + t.path("docs") + "\n"
               "2)\t" + t.path("new") + "\n"
               "3)\t" + t.path("old") + "\n" + PROMPT;
    }
    std::string a_c_menu() const {
        return "file a.c found in directories:\n"
               "1)\t" + t.path("docs") + "\n"
               "2)\t" + t.path("old") + "\n" + PROMPT;
    }
    // Which fixture files still exist, as a string of 0s and 1s.
    std::string survivors() const {
        std::string s;
        for (const char* f : {"docs/README.TXT", "new/README.TXT", "old/README.TXT", "docs/a.c",
                              "old/a.c"}) {
            s += t.exists(f) ? '1' : '0';
        }
        return s;
    }

    temp_tree t;
};

const std::string STATISTICS_HEAD =
    "Total # of files = 5\n"
    "Total bytes in files = 20\n"
    "\n"
    "Total # of duplicate file names = 2\n"
    "Total # of duplicate files = 5\n"
    "Total bytes in duplicate files = 20\n";
const std::string AVERAGES =
    "\n"
    "Average duplicate file size = 4\n"
    "Average # of duplicates per file = 1.000000\n"
    "Average # of duplicates per duplicate name = 2.500000\n";

TEST_F(interactive_tree, piped_answers_delete_the_chosen_files) {
    run_result r = run_vemo_binary({"-i", t.root()}, "1,3\n2\n");
    EXPECT_EQ(r.out, readme_menu() + "\n" + a_c_menu() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(survivors(), "01010");
}

TEST_F(interactive_tree, long_menu_lines_and_a_rejected_answer) {
    run_result r = run_vemo_binary({"-il", t.root()}, "4\n2-3\n\n");
    const std::string long_readme =
        "1) - 92/05/17 14:03:22        6 " + t.path("docs/README.TXT") + "\n"
        "2) - 92/05/17 14:03:22        6 " + t.path("new/README.TXT") + "\n"
        "3) - 92/05/17 14:03:22        6 " + t.path("old/README.TXT") + "\n" + PROMPT;
    EXPECT_EQ(r.out, long_readme + long_readme + "\n" +
                         "1) - 92/05/17 14:03:22        1 " + t.path("docs/a.c") + "\n"
                         "2) - 92/05/17 14:03:22        1 " + t.path("old/a.c") + "\n" + PROMPT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(survivors(), "10011");
}

TEST_F(interactive_tree, read_only_file_chosen_is_kept) {
    t.chmod("docs/README.TXT", 0444);
    run_result r = run_vemo_binary({"-vv", "-i", t.root()}, "1-2\n\n");
    ASSERT_TRUE(r.out.starts_with("finding duplicates under " + t.root() + ":\n\n"));
    // The "Searching" lines come in the host's directory order; what follows is fixed.
    EXPECT_EQ(r.out.substr(r.out.find("file README.TXT")),
              readme_menu() + "Deleted " + t.path("new/README.TXT") + "\n\n" + a_c_menu() +
                  STATISTICS_HEAD + "Total bytes deleted = 6\n" + AVERAGES);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(survivors(), "10111");
}

// A NUL byte early in an over-long line must not hide its length: the rest
// of the line is discarded, not taken as the answer to the next menu.
TEST_F(interactive_tree, over_long_answer_holding_a_nul_is_discarded_whole) {
    const std::string line = std::string("1\0", 2) + std::string(76, ' ') + "   2\n";
    run_result r = run_vemo_binary({"-i", t.root()}, line + "\n\n");
    EXPECT_EQ(r.out, readme_menu() + "\n" + a_c_menu());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(survivors(), "01111");
}

TEST_F(interactive_tree, empty_input_shows_every_menu_once_and_deletes_nothing) {
    run_result r = run_vemo_binary({"-i", t.root()}, "");
    EXPECT_EQ(r.out, readme_menu() + a_c_menu());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(survivors(), "11111");
}

TEST_F(interactive_tree, prompt_arrives_before_the_answer_and_changed_files_are_kept) {
    dialogue d({"-v", "-i", t.root()});
    EXPECT_EQ(d.read_until(PROMPT), readme_menu());
    // While vemo waits: one copy replaced by a new file alike in size and
    // time, another rewritten to a new size.
    t.file("docs/README.NEW", "hello\n", MAY_1992);
    std::filesystem::rename(t.path("docs/README.NEW"), t.path("docs/README.TXT"));
    t.file("old/README.TXT", "hello, world\n", MAY_1992);
    d.answer("1-3\n");
    EXPECT_EQ(d.read_until(PROMPT), "\n" + a_c_menu());
    std::string rest;
    EXPECT_EQ(d.finish(rest), 0);
    EXPECT_EQ(rest, STATISTICS_HEAD + "Total bytes deleted = 6\n" + AVERAGES);
    EXPECT_EQ(survivors(), "10111");
}

// Rewritten in place while the menu waits: same size, same modification
// time to the second, other bytes. Only the change time tells.
TEST_F(interactive_tree, a_file_rewritten_within_its_listed_second_is_kept) {
    dialogue d({"-i", t.root()});
    EXPECT_EQ(d.read_until(PROMPT), readme_menu());
    {
        std::ofstream(t.path("docs/README.TXT"), std::ios::binary) << "HELLO\n";
    }
    t.set_mtime("docs/README.TXT", MAY_1992);
    d.answer("1\n\n");
    std::string rest;
    EXPECT_EQ(d.finish(rest), 0);
    EXPECT_EQ(survivors(), "11111");
}

// With contents matched, deleting the chosen copies once the only kept copy
// has changed could destroy the last copy of those contents.
TEST_F(interactive_tree, with_contents_matched_nothing_is_deleted_when_every_kept_copy_changed) {
    const std::string contents_menu =
        "files with matching contents (size = 6) found:\n"
        "1)\t" + t.path("docs/README.TXT") + "\n"
        "2)\t" + t.path("new/README.TXT") + "\n"
        "3)\t" + t.path("old/README.TXT") + "\n" + PROMPT;
    struct {
        std::string answer;
        std::string expected_survivors;
    } cases[] = {
        {"1-2\n", "111"},  // the one kept copy changed: keep everything
        {"1\n", "011"},    // another kept copy is still as listed
        {"1-3\n", "001"},  // nothing kept; the changed one is kept as changed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        for (const char* dir : {"docs", "new", "old"}) {
            t.file(std::string(dir) + "/README.TXT", "hello\n", MAY_1992);
        }
        dialogue d({"-mc", "-i", t.root()});
        EXPECT_EQ(d.read_until(PROMPT), contents_menu);
        t.file("old/README.TXT", "hellO\n", MAY_1992);
        d.answer(c.answer);
        std::string rest;
        EXPECT_EQ(d.finish(rest), 0);
        std::string now;
        for (const char* f : {"docs/README.TXT", "new/README.TXT", "old/README.TXT"}) {
            now += t.exists(f) ? '1' : '0';
        }
        EXPECT_EQ(now, c.expected_survivors);
    }
}

// The chosen file's directory is swapped for a link while the menu waits;
// behind the link is a second name of the very same file. Only the listed
// name may go.
TEST_F(interactive_tree, a_delete_never_follows_a_directory_swapped_for_a_link) {
    temp_tree elsewhere;
    ASSERT_EQ(link(t.path("old/README.TXT").c_str(), elsewhere.path("README.TXT").c_str()), 0);
    t.symlink(elsewhere.root(), "swap");
    dialogue d({"-i", t.root()});
    EXPECT_EQ(d.read_until(PROMPT), readme_menu());
    ASSERT_EQ(renameat2(AT_FDCWD, t.path("old").c_str(), AT_FDCWD, t.path("swap").c_str(),
                        RENAME_EXCHANGE),
              0);
    d.answer("3\n\n");
    std::string rest;
    EXPECT_EQ(d.finish(rest), 0);
    EXPECT_TRUE(elsewhere.exists("README.TXT"));
}

}  // namespace
}  // namespace vemo::test
