// End-to-end: the status line vemo draws while it reads, and the names it
// shows, on a real terminal (a pseudo-terminal in raw mode, so the bytes
// arrive as written).
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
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

#include "tests/needs_root.h"
#include "tests/run_binary.h"
#include "tests/temp_tree.h"

namespace vemo::test {
namespace {

const std::string ERASE = "\r\x1b[K";

// Runs vemo with standard error on a terminal, standard output on the same
// terminal or on a pipe of its own, and standard input a pipe, as root or
// as an ordinary user (uid and gid 65534, no groups); answers what each
// output received.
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

// columns is the terminal's width; as_nobody runs it as uid and gid
// 65534; address_space, when nonzero, limits its address space (bytes);
// input is all standard input holds.
terminal_run run_on_terminal(const std::vector<std::string>& args, bool output_too,
                             unsigned short columns = 80, bool as_nobody = false,
                             unsigned long address_space = 0, const std::string& input = "") {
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
    int in[2];
    if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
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
        dup2(in[0], 0);
        close(in[1]);
        close(master);
        // Opened before any change of user, as run_vemo_binary does: the
        // build tree may lie below a directory that user cannot enter.
        const int binary = open(argv[0], O_PATH | O_CLOEXEC);
        if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(127);
        }
        const struct rlimit limit = {address_space, address_space};
        if (address_space != 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        fexecve(binary, argv.data(), environ);
        _exit(127);
    }
    close(slave);
    close(out[1]);
    close(in[0]);
    // A menu's answers fit in the pipe: the program reads them only later.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("write");
    }
    close(in[1]);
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

// True when the terminal received a status line, in whatever form.
bool drew_a_line(const std::string& terminal) { return terminal.find("\rvemo: ") != std::string::npos; }

// Which part of a run a terminal's text shows: all of it, drawn at once as
// the run starts, or what follows a message, redrawn with the counts
// reached by then.
enum class shown { from_start, after_message };

// What a terminal of columns shows of a run: drawn (at once, from the
// start), then redrawn as often as the run lasts (it may be too short for
// any redraw), each line whole unless cut to leave the last column free,
// and at last erased; answers the lines drawn before the erase.
std::vector<std::string> expect_drawn_and_erased(const std::string& terminal, unsigned columns,
                                                 shown part = shown::from_start) {
    std::vector<std::string> lines = drawn_lines(terminal);
    if (lines.empty()) {
        ADD_FAILURE() << "nothing drawn on " << columns << " columns";
        return lines;
    }
    EXPECT_EQ(lines.back(), "") << "not erased at last: " << terminal;
    lines.pop_back();
    EXPECT_FALSE(lines.empty()) << "not drawn at once: " << terminal;
    if (lines.empty()) return lines;
    if (part == shown::from_start) {
        EXPECT_EQ(lines.front(), std::string("vemo: 0 directories, 0 files").substr(0, columns - 1));
    }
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

// A directory that cannot be read is told on a line of its own: the status
// line is erased first, never run into.
TEST_F(terminal_tree, a_directory_that_cannot_be_read_is_told_clear_of_the_status_line) {
    VEMO_SKIP_UNLESS_ROOT("runs vemo as another user, uid 65534");
    t.file("d3/locked/f", "f");
    t.chmod("d3/locked", 0);
    t.chmod("", 0755);
    const terminal_run r = run_on_terminal({"-mc", t.root()}, false, 80, true);
    EXPECT_EQ(r.status, 0);
    const std::string told =
        "vemo: cannot read directory " + t.path("d3/locked") + ": Permission denied\n";
    const std::size_t at = r.terminal.find(ERASE + told);
    ASSERT_NE(at, std::string::npos) << r.terminal;
    // Anything drawn after it is erased again before the run ends.
    const std::string after = r.terminal.substr(at + ERASE.size() + told.size());
    if (!after.empty()) expect_drawn_and_erased(after, 80, shown::after_message);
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
    while (!drew_a_line(run_on_terminal(args, false, 80, false, limit).terminal)) {
        limit += coarse;
        ASSERT_LT(limit, most);
    }
    int exhausted = 0;
    for (limit -= coarse;; limit += fine) {
        ASSERT_LT(limit, most);
        SCOPED_TRACE(limit);
        const terminal_run r = run_on_terminal(args, false, 80, false, limit);
        if (r.status == 0) {
            EXPECT_EQ(r.out, unlimited.out);
            if (drew_a_line(r.terminal)) break;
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


// Every occurrence of raw in text replaced by shown.
std::string replaced(std::string text, const std::string& raw, const std::string& shown) {
    for (std::size_t at = text.find(raw); at != std::string::npos; at = text.find(raw, at + shown.size())) {
        text.replace(at, raw.size(), shown);
    }
    return text;
}

// A name's escape sequences, line ends and C1 controls (encoded, and as a
// lone byte) reach a terminal as visible escapes, in the listing, the
// activity lines and the message for a path that is no directory alike; a
// pipe gets every byte as the name has it.
TEST(terminal, names_show_their_controls_escaped_on_a_terminal_and_raw_on_a_pipe) {
    struct name_case {
        std::string raw;
        std::string shown;
    } names[] = {
        {"evil\x1b[2J\x1b]0;owned\x07", "evil\\033[2J\\033]0;owned\\a"},
        {"cr\rnl\n", "cr\\rnl\\n"},
        {"c1\xc2\x9b" "31m", "c1\\302\\23331m"},
        {"lone\x9b" "1m", "lone\\2331m"},
    };
    temp_tree t;
    for (const name_case& n : names) {
        t.file("a/" + n.raw, "same");
        t.file(n.raw + "/" + n.raw, "same");
    }
    const std::vector<std::string> runs[] = {
        {"-vv", t.root()},
        {"-vv", "-l", "-mc", t.root()},
        {"-vv", t.path(names[1].raw)},
        {"-vv", t.path("a/" + names[0].raw)},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result piped = run_vemo_binary(args);
        std::string expected = piped.out;
        for (const name_case& n : names) expected = replaced(expected, n.raw, n.shown);
        EXPECT_NE(expected, piped.out) << "no name on a pipe";
        const terminal_run shown = run_on_terminal(args, true);
        EXPECT_EQ(shown.status, piped.status);
        EXPECT_EQ(shown.terminal, expected);
        EXPECT_EQ(shown.terminal.find_first_of("\x1b\r\x07\x9b"), std::string::npos);
    }
}

// A directory named "x\n\t" holding etc/hostname: raw, its menu line reads
// as a member of its own, /etc, beside the real ones. On a terminal the line
// shows the name whole, and the line telling of the delete too.
TEST(terminal, a_name_cannot_forge_a_menu_line_on_a_terminal) {
    temp_tree t;
    t.file("x\n\t/etc/hostname", "host");
    t.file("y/hostname", "host");
    const std::string forged = t.root() + "/x\n\t/etc";
    const run_result piped = run_vemo_binary({"-i", "-vv", "-mn", t.root()}, "\n");
    ASSERT_EQ(piped.status, 0);
    EXPECT_NE(piped.out.find("1)\t" + forged + "\n"), std::string::npos) << piped.out;

    const terminal_run shown = run_on_terminal({"-i", "-vv", "-mn", t.root()}, true, 80, false, 0, "1\n");
    EXPECT_EQ(shown.status, 0);
    const std::string escaped = t.root() + "/x\\n\\t/etc";
    EXPECT_NE(shown.terminal.find("file hostname found in directories:\n1)\t" + escaped + "\n2)\t" +
                                  t.root() + "/y\n"),
              std::string::npos)
        << shown.terminal;
    EXPECT_NE(shown.terminal.find("\nDeleted " + escaped + "/hostname\n"), std::string::npos) << shown.terminal;
    EXPECT_EQ(shown.terminal.find("\n\t/etc"), std::string::npos);
    EXPECT_FALSE(t.exists("x\n\t/etc/hostname"));
    EXPECT_TRUE(t.exists("y/hostname"));
}

// A directory that cannot be read and a file that cannot be opened are
// named on standard error escaped when that is a terminal, raw when it is a
// pipe.
TEST(terminal, unreadable_paths_are_named_escaped_on_a_terminal) {
    VEMO_SKIP_UNLESS_ROOT("runs vemo as another user, uid 65534");
    temp_tree t;
    t.file("lock\x1b[8m/f", "f");
    t.chmod("lock\x1b[8m", 0);
    t.file("a/shut\x1b[8m", "same");
    t.file("b/shut\x1b[8m", "same");
    t.chmod("a/shut\x1b[8m", 0);
    t.chmod("", 0755);
    const std::vector<std::string> args = {"-vv", "-mc", t.root()};
    const std::string told = "vemo: cannot read directory " + t.root() + "/lock\x1b[8m: Permission denied\n" +
                             "vemo: cannot open " + t.root() + "/a/shut\x1b[8m: Permission denied\n";
    const terminal_run r = run_on_terminal(args, false, 80, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.terminal, replaced(told, "\x1b", "\\033"));
    process_setup nobody;
    nobody.as_nobody = true;
    const run_result piped = run_vemo_binary(args, "", nobody);
    EXPECT_EQ(piped.err, told);
}

}  // namespace
}  // namespace vemo::test
