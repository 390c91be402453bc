// End-to-end: the status line vemo draws while it reads, on a real terminal
// (a pseudo-terminal in raw mode, so the bytes arrive as written).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

const std::string ERASE = "\r\x1b[K";

// Runs vemo with standard error on a terminal, and standard output on the
// same terminal or on a pipe of its own, as root or as an ordinary user
// (uid and gid 65534, no groups); answers what each received.
struct terminal_run {
    std::string terminal;
    std::string out;
    int status = -1;
};

// Reads both until each has ended (a terminal whose last writer has gone
// reads as an error), together, so the program never blocks on either.
void drain_both(int terminal, int out, terminal_run& r) {
    char buf[4096];
    while (terminal >= 0 || out >= 0) {
        struct pollfd fds[2] = {{terminal, POLLIN, 0}, {out, POLLIN, 0}};
        if (poll(fds, 2, 20000) <= 0) break;
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? terminal : out;
            if (fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                fd = -1;
            } else {
                (k == 0 ? r.terminal : r.out).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
}

// as_nobody runs it as uid and gid 65534; address_space, when nonzero,
// limits its address space (bytes).
terminal_run run_on_terminal(const std::vector<std::string>& args, bool output_too,
                             bool as_nobody = false, unsigned long address_space = 0) {
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> store{VEMO_BINARY};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(output_too ? slave : out[1], 1);
        dup2(slave, 2);
        close(master);
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(127);
        }
        const struct rlimit limit = {address_space, address_space};
        if (address_space != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    close(out[1]);
    terminal_run r;
    drain_both(master, out[0], r);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(master);
    close(out[0]);
    return r;
}

// A drawn line: "\rvemo: N directories, N files; read X of Y, Z/s" and
// the erase to its end, its parts in that order.
bool holds_status_line(const std::string& text) {
    std::size_t at = 0;
    for (const char* part : {"\rvemo: ", " directories, ", " files; read ", " of ", "/s\x1b[K"}) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += std::string(part).size();
    }
    return true;
}

class terminal_tree : public ::testing::Test {
protected:
    void SetUp() override {
        for (int d = 0; d < 8; ++d) {
            for (int f = 0; f < 25; ++f) {
                t.file("d" + std::to_string(d) + "/f" + std::to_string(f), std::to_string(f));
            }
        }
    }
    temp_tree t;
};

TEST_F(terminal_tree, the_status_line_is_drawn_on_the_terminal_and_erased_before_the_report) {
    const std::vector<std::string> args = {"-mc", t.root()};
    const run_result plain = run_vemo_binary(args);
    ASSERT_EQ(plain.status, 0);
    ASSERT_FALSE(plain.out.empty());
    EXPECT_EQ(plain.err, "");  // a pipe never gets the line

    const terminal_run separate = run_on_terminal(args, false);
    EXPECT_EQ(separate.out, plain.out);
    EXPECT_EQ(separate.status, 0);
    EXPECT_TRUE(holds_status_line(separate.terminal)) << separate.terminal;
    EXPECT_TRUE(separate.terminal.ends_with(ERASE));

    // On one terminal the report comes after the last erase, whole.
    const terminal_run shared = run_on_terminal(args, true);
    const std::size_t erased = shared.terminal.rfind(ERASE);
    ASSERT_NE(erased, std::string::npos);
    EXPECT_EQ(shared.terminal.substr(erased + ERASE.size()), plain.out);
}

// A directory that cannot be read is told on a line of its own: the status
// line is erased first, never run into.
TEST_F(terminal_tree, a_directory_that_cannot_be_read_is_told_clear_of_the_status_line) {
    t.file("d3/locked/f", "f");
    t.chmod("d3/locked", 0);
    t.chmod("", 0755);
    const terminal_run r = run_on_terminal({"-mc", t.root()}, false, true);
    EXPECT_EQ(r.status, 0);
    const std::string told =
        "vemo: cannot read directory " + t.path("d3/locked") + ": Permission denied\n";
    EXPECT_NE(r.terminal.find(ERASE + told), std::string::npos) << r.terminal;
    EXPECT_TRUE(r.terminal.ends_with(ERASE)) << r.terminal;
}

TEST_F(terminal_tree, very_verbose_runs_report_their_activity_without_the_line) {
    const terminal_run r = run_on_terminal({"-vv", t.root()}, false);
    EXPECT_EQ(r.terminal, "");
    EXPECT_EQ(r.status, 0);
}

// The line is drawn on a thread of its own while the walk reads; memory
// that runs out under it ends the run with a named message, as without a
// terminal, and never aborts it. The sweep starts one coarse step below the
// lowest limit that leaves room for the line's thread and goes on in fine
// steps until a run succeeds with the line drawn.
TEST(terminal, memory_that_runs_out_while_the_line_is_drawn_ends_the_run_with_a_named_message) {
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
    const run_result unlimited = run_vemo_binary(args);
    ASSERT_EQ(unlimited.status, 0);
    const unsigned long coarse = 256 * 1024;
    const unsigned long fine = 8 * 1024;
    const unsigned long most = 512ul << 20;
    unsigned long limit = 4ul << 20;
    while (!holds_status_line(run_on_terminal(args, false, false, limit).terminal)) {
        limit += coarse;
        ASSERT_LT(limit, most);
    }
    int exhausted = 0;
    for (limit -= coarse;; limit += fine) {
        ASSERT_LT(limit, most);
        SCOPED_TRACE(limit);
        const terminal_run r = run_on_terminal(args, false, false, limit);
        if (r.status == 0) {
            EXPECT_EQ(r.out, unlimited.out);
            if (holds_status_line(r.terminal)) break;
            continue;
        }
        ASSERT_EQ(r.status, 255) << r.out << r.terminal;
        const bool named = r.out.ends_with(": memory allocation failure\n") ||
                           r.out.ends_with(": memory allocation failure!\n") ||
                           r.out.find("could not allocate compare file buffers") != std::string::npos;
        EXPECT_TRUE(named) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        ++exhausted;
    }
    // Some limit must have cut a run with the line short, or nothing was tried.
    EXPECT_GT(exhausted, 0);
}

}  // namespace
}  // namespace vemo::test
