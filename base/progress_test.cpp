// The status line's rules, on a simulated terminal and a clock the tests
// set: when it is drawn, what it shows, how wide it is and when it goes.
#include "base/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "platform/console.h"
#include "platform/dos_sim.h"
#include "tests/sim_run.h"

namespace vemo {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string ERASE = "\r\x1b[K";

// The lines drawn on err, in order: each "\r" text "\x1b[K"; the erase
// itself is the empty line.
std::vector<std::string> drawn_lines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < err.size()) {
        EXPECT_EQ(err[at], '\r') << err;
        const std::size_t end = err.find("\x1b[K", at);
        if (err[at] != '\r' || end == std::string::npos) {
            ADD_FAILURE() << "not a drawn line: " << err.substr(at);
            break;
        }
        lines.push_back(err.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    return lines;
}

class status_line : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_program_state();
        set_platform(sim);
        sim.set_err_terminal(true);
    }
    void TearDown() override { stop_progress(); }

    void start() {
        start_progress_ticked([this] { return now; });
    }
    // Moves the clock on by step and ticks; answers whether that drew.
    bool tick_after(clock_type::duration step) {
        now += step;
        const std::size_t before = sim.err().size();
        tick_progress();
        return sim.err().size() != before;
    }
    // The line as last drawn.
    std::string shown() {
        const std::vector<std::string> lines = drawn_lines(sim.err());
        return lines.empty() ? std::string() : lines.back();
    }
    // The line drawn next, on a terminal now of columns.
    std::string drawn_at_width(unsigned columns) {
        sim.set_err_terminal_width(columns);
        tick_after(100ms);
        return shown();
    }

    dos_sim sim;
    clock_type::time_point now{1h};
};

TEST_F(status_line, is_drawn_at_once_and_then_at_most_ten_times_a_second) {
    start();
    EXPECT_EQ(drawn_lines(sim.err()), std::vector<std::string>{"vemo: 0 directories, 0 files"});
    // Ticks at uneven steps: a draw exactly when a tenth of a second has
    // passed since the last, never sooner.
    clock_type::time_point last = now;
    int draws = 1;
    for (const auto step : {0ms, 10ms, 89ms, 1ms, 30ms, 70ms, 99ms, 1ms, 250ms, 40ms, 59ms, 1ms}) {
        const bool drew = tick_after(step);
        EXPECT_EQ(drew, now - last >= 100ms) << "after " << (now - last) / 1ms << " ms";
        if (drew) {
            last = now;
            ++draws;
        }
    }
    EXPECT_EQ(draws, 6);
    // However often it is ticked, a second holds at most ten redraws.
    const std::size_t before = drawn_lines(sim.err()).size();
    for (int k = 0; k < 1000; ++k) tick_after(1ms);
    EXPECT_EQ(drawn_lines(sim.err()).size() - before, 10u);
}

TEST_F(status_line, is_erased_to_nothing_before_the_report) {
    start();
    note_directory_read(3);
    tick_after(100ms);
    EXPECT_EQ(shown(), "vemo: 1 directories, 3 files");
    stop_progress();
    EXPECT_TRUE(sim.err().ends_with(ERASE));
    EXPECT_EQ(shown(), "");
    // Nothing is drawn after it, and a second stop erases nothing more.
    const std::string erased = sim.err();
    tick_after(1s);
    stop_progress();
    EXPECT_EQ(sim.err(), erased);
    EXPECT_EQ(sim.out(), "");
}

TEST_F(status_line, is_erased_before_any_message_and_not_drawn_again) {
    start();
    tick_after(100ms);
    ASSERT_FALSE(sim.err().ends_with(ERASE));
    print_out("%s\n", "a message");
    EXPECT_TRUE(sim.err().ends_with(ERASE));
    EXPECT_EQ(sim.out_text(), "a message\n");
    const std::string erased = sim.err();
    note_directory_read(1);
    tick_after(1s);
    EXPECT_EQ(sim.err(), erased);
}

TEST_F(status_line, is_never_drawn_where_standard_error_is_no_terminal_or_vv_reports) {
    for (const bool terminal : {false, true}) {
        sim.set_err_terminal(terminal);
        options.verbosity = terminal ? 2 : 0;
        start();
        note_directory_read(2);
        note_bytes_to_read(10);
        note_bytes_read(10);
        tick_after(1s);
        stop_progress();
        EXPECT_EQ(sim.err(), "") << "terminal " << terminal;
    }
}

TEST_F(status_line, shows_no_read_figures_while_nothing_is_to_be_read) {
    start();
    note_directory_read(4);
    note_directory_read(0);
    note_reads_planned();
    tick_after(5s);
    EXPECT_EQ(shown(), "vemo: 2 directories, 4 files");
}

TEST_F(status_line, shows_a_total_only_once_every_read_is_planned) {
    start();
    note_directory_read(2);
    note_bytes_to_read(3000);
    note_bytes_read(1500);
    tick_after(1s);
    EXPECT_EQ(shown(), "vemo: 1 directories, 2 files; read 1.5 kB, 1.5 kB/s");
    // A later phase plans more: still no total, so none is ever revised.
    note_bytes_read(1500);
    note_bytes_to_read(2000000);
    tick_after(1s);
    EXPECT_EQ(shown(), "vemo: 1 directories, 2 files; read 3.0 kB, 1.5 kB/s");
    note_reads_planned();
    note_bytes_read(1000000);
    tick_after(2s);
    EXPECT_EQ(shown(), "vemo: 1 directories, 2 files; read 1.0 MB of 2.0 MB, 250.8 kB/s");
}

TEST_F(status_line, never_reaches_the_last_column_of_the_terminal) {
    const struct {
        unsigned columns;
        std::string line;
    } cases[] = {
        {200, "vemo: 16824 directories, 154920 files; read 931.8 MB of 1.4 GB, 931.8 MB/s"},
        {75, "vemo: 16824 directories, 154920 files; read 931.8 MB of 1.4 GB, 931.8 MB/s"},
        {74, "vemo: 16824 directories, 154920 files; read 931.8 MB of 1.4 GB"},
        {63, "vemo: 16824 directories, 154920 files; read 931.8 MB of 1.4 GB"},
        {62, "vemo: read 931.8 MB of 1.4 GB, 931.8 MB/s"},
        {42, "vemo: read 931.8 MB of 1.4 GB, 931.8 MB/s"},
        {41, "vemo: read 931.8 MB of 1.4 GB"},
        {40, "vemo: read 931.8 MB of 1.4 GB"},
        {30, "vemo: read 931.8 MB of 1.4 GB"},
        {29, "vemo: read 931.8 MB of 1.4 G"},
        {20, "vemo: read 931.8 MB"},
        {2, "v"},
        {1, ""},
    };
    for (const auto& c : cases) {
        sim.clear_output();
        sim.set_err_terminal_width(c.columns);
        start();
        for (int d = 0; d < 16824; ++d) note_directory_read(d < 8 ? 17263 : 1);
        note_bytes_to_read(1'400'000'000);
        note_reads_planned();
        note_bytes_read(931'800'000);
        tick_after(1s);
        EXPECT_EQ(shown(), c.line) << c.columns << " columns";
        EXPECT_LT(c.line.size(), c.columns);
        stop_progress();
    }
}

TEST_F(status_line, fits_a_terminal_resized_while_it_is_drawn) {
    sim.set_err_terminal_width(200);
    start();
    note_directory_read(123456);
    tick_after(100ms);
    EXPECT_EQ(shown(), "vemo: 1 directories, 123456 files");
    EXPECT_EQ(drawn_at_width(30), "vemo: 1 directories, 123456 f");
    EXPECT_EQ(drawn_at_width(80), "vemo: 1 directories, 123456 files");
}

}  // namespace
}  // namespace vemo
