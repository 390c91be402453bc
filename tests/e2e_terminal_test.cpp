// End-to-end: the status line vemo draws while it reads, on a real terminal
// (a pseudo-terminal in raw mode, so the bytes arrive as written).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

const std::string ERASE = "\r\x1b[K";

// Runs vemo with standard error on a terminal, and standard output on the
// same terminal or on a pipe of its own; answers what each received.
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

terminal_run run_on_terminal(const std::vector<std::string>& args, bool output_too,
                             unsigned short columns = 80) {
    int master = -1;
    int slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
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

// The lines drawn on a terminal, in order: each "\r" text "\x1b[K", the
// erase itself an empty one; the text must be nothing else.
std::vector<std::string> drawn_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\x1b[K", at);
        if (text[at] != '\r' || end == std::string::npos) {
            ADD_FAILURE() << "not a drawn line: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    return lines;
}

// Reads a status line from its start, part by part.
class line_reader {
public:
    explicit line_reader(std::string_view line) : rest_(line) {}
    bool at_end() const { return rest_.empty(); }
    bool take(std::string_view text) {
        if (!rest_.starts_with(text)) return false;
        rest_.remove_prefix(text.size());
        return true;
    }
    bool take_number() {
        const std::size_t n = std::min(rest_.find_first_not_of("0123456789."), rest_.size());
        rest_.remove_prefix(n);
        return n > 0;
    }
    // "1.5 kB", "0 B"
    bool take_amount() {
        if (!take_number() || !take(" ")) return false;
        if (!rest_.empty() && std::string_view("kMGT").find(rest_[0]) != std::string_view::npos) {
            rest_.remove_prefix(1);
        }
        return take("B");
    }
    // "read X", then " of Y" and ", Z/s" where they are
    bool take_reading() {
        if (!take("read ") || !take_amount()) return false;
        if (take(" of ") && !take_amount()) return false;
        return !take(", ") || (take_amount() && take("/s"));
    }

private:
    std::string_view rest_;
};

// The status line whole, in one of its forms: the counts, the bytes read
// (of the total) and the rate, or the reading alone.
bool is_status_line(const std::string& line) {
    line_reader r(line);
    if (!r.take("vemo: ")) return false;
    if (r.take_number()) {
        if (!r.take(" directories, ") || !r.take_number() || !r.take(" files")) return false;
        if (r.take("; ") && !r.take_reading()) return false;
    } else if (!r.take_reading()) {
        return false;
    }
    return r.at_end();
}

// What a terminal of columns shows of a run: drawn at once as the run
// starts, then redrawn as often as the run lasts (it may be too short for
// any redraw), each line whole unless cut to leave the last column free,
// and at last erased; answers the lines drawn before the erase.
std::vector<std::string> expect_drawn_and_erased(const std::string& terminal, unsigned columns) {
    std::vector<std::string> lines = drawn_lines(terminal);
    if (lines.empty()) {
        ADD_FAILURE() << "nothing drawn on " << columns << " columns";
        return lines;
    }
    EXPECT_EQ(lines.back(), "") << "not erased at last: " << terminal;
    lines.pop_back();
    EXPECT_FALSE(lines.empty()) << "not drawn at once: " << terminal;
    if (lines.empty()) return lines;
    EXPECT_EQ(lines.front(), std::string("vemo: 0 directories, 0 files").substr(0, columns - 1));
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), columns) << line;
        if (line.size() < columns - 1u) {
            EXPECT_TRUE(is_status_line(line)) << line;
        }
    }
    return lines;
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

TEST_F(terminal_tree, the_status_line_fits_the_terminal_and_is_erased_before_the_report) {
    for (const bool contents : {false, true}) {
        const std::vector<std::string> args =
            contents ? std::vector<std::string>{"-mc", t.root()} : std::vector<std::string>{t.root()};
        const run_result plain = run_vemo_binary(args);
        ASSERT_EQ(plain.status, 0);
        ASSERT_FALSE(plain.out.empty());
        EXPECT_EQ(plain.err, "");  // a pipe never gets the line

        for (const unsigned short columns : {200, 40, 20}) {
            SCOPED_TRACE(std::to_string(columns) + " columns" + (contents ? ", -mc" : ""));
            const terminal_run separate = run_on_terminal(args, false, columns);
            EXPECT_EQ(separate.out, plain.out);
            EXPECT_EQ(separate.status, 0);
            for (const std::string& line : expect_drawn_and_erased(separate.terminal, columns)) {
                // A run that reads no contents shows no read figures.
                if (!contents) {
                    EXPECT_EQ(line.find("read"), std::string::npos) << line;
                }
            }

            // On one terminal the report comes after the erase, whole.
            const terminal_run shared = run_on_terminal(args, true, columns);
            const std::size_t erased = shared.terminal.rfind(ERASE);
            ASSERT_NE(erased, std::string::npos);
            expect_drawn_and_erased(shared.terminal.substr(0, erased + ERASE.size()), columns);
            EXPECT_EQ(shared.terminal.substr(erased + ERASE.size()), plain.out);
        }
    }
}

TEST_F(terminal_tree, very_verbose_runs_report_their_activity_without_the_line) {
    const terminal_run r = run_on_terminal({"-vv", t.root()}, false);
    EXPECT_EQ(r.terminal, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace vemo::test
