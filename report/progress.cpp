/*
 * Keeps a one-line activity report on standard error, redrawn by a thread of its own while the
 * work goes on. start_progress zeroes the counters and launches paint, which redraws about every
 * 100 ms; the note_ functions add to atomic counters that status_line reads. The state is one
 * static object whose mutex covers both the stop flag and the drawing, so a message from
 * write_err_line cannot land in the middle of a redraw. stop_progress joins the painter before it
 * erases the line, so no redraw can follow.
 */
#include "report/progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "cli/run_options.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

using clock_type = std::chrono::steady_clock;

struct progress_state {
    // A run that ends early (a fatal message) still leaves a clean line.
    ~progress_state() {
        // Destroying a std::thread that is still joinable would end the program through
        // std::terminate, so a painter left running is joined here.
        if (!painter.joinable()) return;
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        painter.join();
        sys().write_err("\r\x1b[K");
    }

    std::atomic<bool> counting{false};
    std::atomic<std::uint64_t> directories{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> to_read{0};
    std::atomic<std::uint64_t> read{0};
    clock_type::time_point started;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread painter;
};

progress_state& state() {
    static progress_state s;
    return s;
}

// Steps are of 1000, not 1024, and end at TB: 999 gives "999 B", while 1500000 is divided twice
// and gives "1.5 MB".
std::string in_units(double bytes) {
    const char* units[] = {"B", "kB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 4) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string status_line() {
    progress_state& s = state();
    const double seconds =
        std::chrono::duration<double>(clock_type::now() - s.started).count();
    // Loaded once, so that the amount and the rate in one line come from the same count.
    const auto read = s.read.load();
    char text[160];
    std::snprintf(text, sizeof text, "vemo: %llu directories, %llu files; read %s of %s, %s/s",
                  static_cast<unsigned long long>(s.directories.load()),
                  static_cast<unsigned long long>(s.files.load()), in_units(read).c_str(),
                  in_units(s.to_read.load()).c_str(),
                  in_units(seconds > 0 ? read / seconds : 0).c_str());
    return text;
}

// Redraws the line in place (carriage return, text, erase to its end).
// Memory that runs out costs a drawing, never the run: nothing may escape
// the painter's thread.
void draw_status_line() {
    try {
        std::string line(1, '\r');
        line += status_line();
        line += "\x1b[K";
        sys().write_err(line);
    } catch (const std::bad_alloc&) {
    }
}

void paint() {
    progress_state& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    while (!s.stopping) {
        draw_status_line();
        // wait_for lets go of the lock while it sleeps, which is when write_err_line and
        // stop_progress get in; the predicate ends the wait early once stopping is set.
        s.wake.wait_for(hold, std::chrono::milliseconds(100), [&] { return s.stopping; });
    }
}

}  // namespace

void start_progress() {
    progress_state& s = state();
    // A painter that is still joinable means the line is already running, so a second start
    // changes nothing.
    if (s.painter.joinable() || options.verbosity > 1 || !sys().err_is_terminal()) return;
    s.directories = s.files = s.to_read = s.read = 0;
    s.started = clock_type::now();
    s.stopping = false;
    try {
        s.painter = std::thread(paint);
        s.counting = true;
        // A message that ends the run early must not land on the line.
        before_next_output(stop_progress);
    } catch (const std::system_error&) {
        // No thread to spare: the run goes on without the line.
    } catch (const std::bad_alloc&) {
        // Nor memory for one.
    }
}

void stop_progress() {
    progress_state& s = state();
    before_next_output(nullptr);
    if (!s.painter.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
    }
    s.wake.notify_all();
    // Joined with the lock released: the painter must take it again to leave wait_for, so joining
    // under it would hang.
    s.painter.join();
    s.counting = false;
    sys().write_err("\r\x1b[K");
}

void write_err_line(std::string_view line) {
    progress_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.painter.joinable()) {
        sys().write_err(line);
        return;
    }
    std::string cleared = "\r\x1b[K";
    cleared += line;
    sys().write_err(cleared);
}

void note_directory_read(std::uint64_t files) {
    progress_state& s = state();
    if (!s.counting.load(std::memory_order_relaxed)) return;
    // Relaxed order is enough because the counters only feed the display; a redraw may catch the
    // directory counted and its files not yet.
    s.directories.fetch_add(1, std::memory_order_relaxed);
    s.files.fetch_add(files, std::memory_order_relaxed);
}

void note_bytes_to_read(std::uint64_t bytes) {
    progress_state& s = state();
    if (s.counting.load(std::memory_order_relaxed)) s.to_read.fetch_add(bytes, std::memory_order_relaxed);
}

void note_bytes_read(std::uint64_t bytes) {
    progress_state& s = state();
    if (s.counting.load(std::memory_order_relaxed)) s.read.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace vemo
