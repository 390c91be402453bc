#include "base/progress.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_options.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace vemo {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
// Back to the line's start, and clear to its end.
constexpr std::string_view ERASE = "\r\x1b[K";

void erase_line();

struct progress_state {
    // A run that ends early (a fatal message) still leaves a clean line.
    ~progress_state() {
        if (painter.joinable()) {
            {
                std::lock_guard<std::mutex> hold(lock);
                stopping = true;
            }
            wake.notify_all();
            painter.join();
        }
        erase_line();
    }

    std::atomic<bool> counting{false};
    std::atomic<std::uint64_t> directories{0};
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> to_read{0};
    std::atomic<bool> total_known{false};
    std::atomic<std::uint64_t> read{0};
    // Touched by the painter alone while it runs.
    progress_clock now;
    clock_type::time_point started;
    clock_type::time_point drawn_at;
    bool shown = false;  // a line is on the terminal

    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread painter;
};

progress_state& state() {
    static progress_state s;
    return s;
}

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

// The line in its forms from the fullest down: the counts, then, once
// there is anything to read, the bytes read (of the total, once it is known)
// and the rate; a narrower form keeps the reading before the counts, since
// the counts stand still while the contents are read.
std::vector<std::string> status_forms() {
    progress_state& s = state();
    char text[96];
    std::snprintf(text, sizeof text, "%llu directories, %llu files",
                  static_cast<unsigned long long>(s.directories.load()),
                  static_cast<unsigned long long>(s.files.load()));
    const std::string counts = text;
    const std::uint64_t read = s.read.load();
    const bool total_known = s.total_known.load();
    const std::uint64_t to_read = s.to_read.load();
    if (to_read == 0 && read == 0) return {"vemo: " + counts};
    std::string reading = "read " + in_units(static_cast<double>(read));
    if (total_known) reading += " of " + in_units(static_cast<double>(to_read));
    const double seconds = std::chrono::duration<double>(s.now() - s.started).count();
    const std::string rate =
        ", " + in_units(seconds > 0 ? static_cast<double>(read) / seconds : 0) + "/s";
    return {"vemo: " + counts + "; " + reading + rate, "vemo: " + counts + "; " + reading,
            "vemo: " + reading + rate, "vemo: " + reading};
}

// The fullest form that fits, or the last cut to fit: one column is left
// free, so that the cursor never wraps to a new line the erase would not
// reach.
std::string fitted(const std::vector<std::string>& forms, unsigned width) {
    const std::size_t columns = width > 1 ? width - 1 : 0;
    for (const std::string& form : forms) {
        if (form.size() <= columns) return form;
    }
    return forms.back().substr(0, columns);
}

// Redraws the line in place (carriage return, text, clear to its end); the
// width is asked each time, so a resized terminal gets a line that fits.
// Memory that runs out costs a drawing, never the run: nothing may escape
// the painter's thread.
void draw_line() {
    progress_state& s = state();
    try {
        std::string line(1, '\r');
        line += fitted(status_forms(), sys().err_terminal_width());
        line += "\x1b[K";
        sys().write_err(line);
        s.shown = true;
    } catch (const std::bad_alloc&) {
    }
    s.drawn_at = s.now();
}

void draw_if_due() {
    progress_state& s = state();
    if (s.now() - s.drawn_at >= REDRAW_EVERY) draw_line();
}

void erase_line() {
    progress_state& s = state();
    if (!std::exchange(s.shown, false)) return;
    sys().write_err(ERASE);
}

void paint() {
    progress_state& s = state();
    std::unique_lock<std::mutex> hold(s.lock);
    while (!s.stopping) {
        s.wake.wait_until(hold, s.drawn_at + REDRAW_EVERY, [&] { return s.stopping; });
        if (!s.stopping) draw_if_due();
    }
}

// Starts the line and draws it at once, so that even a run too short for
// a redraw shows it; false when it is not to be drawn.
bool start_line(progress_clock now) {
    progress_state& s = state();
    if (s.counting || options.verbosity > 1 || !sys().err_is_terminal()) return false;
    s.directories = s.files = s.to_read = s.read = 0;
    s.total_known = false;
    s.now = std::move(now);
    s.started = s.now();
    s.stopping = false;
    draw_line();
    s.counting = true;
    // A message that ends the run early must not land on the line.
    before_next_output(stop_progress);
    return true;
}

}  // namespace

void start_progress() {
    if (!start_line(clock_type::now)) return;
    try {
        state().painter = std::thread(paint);
    } catch (const std::system_error&) {
        // No thread to spare: the run goes on without the line.
        stop_progress();
    } catch (const std::bad_alloc&) {
        // Nor memory for one.
        stop_progress();
    }
}

void start_progress_ticked(progress_clock now) { start_line(std::move(now)); }

void tick_progress() {
    if (state().counting) draw_if_due();
}

void stop_progress() {
    progress_state& s = state();
    before_next_output(nullptr);
    if (!s.counting) return;
    if (s.painter.joinable()) {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.stopping = true;
        }
        s.wake.notify_all();
        s.painter.join();
    }
    s.counting = false;
    erase_line();
}

void write_err_line(std::string_view line) {
    progress_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    std::string text(std::exchange(s.shown, false) ? ERASE : std::string_view());
    text += line;
    sys().write_err(text);
}

void note_directory_read(std::uint64_t files) {
    progress_state& s = state();
    if (!s.counting.load(std::memory_order_relaxed)) return;
    s.directories.fetch_add(1, std::memory_order_relaxed);
    s.files.fetch_add(files, std::memory_order_relaxed);
}

void note_bytes_to_read(std::uint64_t bytes) {
    progress_state& s = state();
    if (s.counting.load(std::memory_order_relaxed)) s.to_read.fetch_add(bytes, std::memory_order_relaxed);
}

void note_reads_planned() {
    progress_state& s = state();
    if (s.counting.load(std::memory_order_relaxed)) s.total_known = true;
}

void note_bytes_read(std::uint64_t bytes) {
    progress_state& s = state();
    if (s.counting.load(std::memory_order_relaxed)) s.read.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace vemo
