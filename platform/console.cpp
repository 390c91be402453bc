/*
 * Passes all text of the run to the active platform and ends the run when standard output cannot
 * take it. Messages go through deliver, which first lets a held report out and then picks the
 * stream; report text goes through deliver_out whatever stream messages use. The hooks and the
 * chosen stream are shared by the whole program, and set_platform must come before any output.
 */
#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace vemo {

namespace {

platform* active = nullptr;

void end_lost_output() {
    sys().write_err("vemo: cannot write to standard output\n");
    sys().exit_process(-1);
}

void (*output_hook)() = nullptr;
bool messages_to_err = false;
void (*held_output)() = nullptr;

void write_held_output() {
    // The pointer is cleared before the call, so a routine that writes through write_format does
    // not start itself again.
    if (held_output != nullptr) std::exchange(held_output, nullptr)();
}

void deliver_out(std::string_view text) {
    if (output_hook != nullptr) std::exchange(output_hook, nullptr)();
    if (!sys().write_out(text)) end_lost_output();
}

void deliver(std::string_view text) {
    write_held_output();
    if (!messages_to_err) return deliver_out(text);
    if (output_hook != nullptr) std::exchange(output_hook, nullptr)();
    if (!sys().flush_out()) end_lost_output();
    sys().write_err(text);
}

}  // namespace

platform& sys() { return *active; }
void set_platform(platform& p) { active = &p; }

void print_out(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass over a long text needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the closing zero: 255 characters still fit, 256 need the larger buffer.
    if (static_cast<std::size_t>(n) < sizeof small) {
        deliver(std::string_view(small, static_cast<std::size_t>(n)));
    } else {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        big.resize(static_cast<std::size_t>(n));
        deliver(big);
    }
    va_end(again);
}

void write_out(std::string_view text) { deliver(text); }

void write_out(std::initializer_list<std::string_view> parts) {
    // Keeps its capacity between calls, so one call at a time may use it.
    static std::string joined;
    joined.clear();
    for (std::string_view part : parts) joined += part;
    deliver(joined);
}

void send_messages_to_err(bool messages) { messages_to_err = messages; }

void write_format(std::string_view text) {
    write_held_output();
    deliver_out(text);
}

void hold_back_output(void (*write_held)()) { held_output = write_held; }

void before_next_output(void (*hook)()) { output_hook = hook; }

void flush_out() {
    write_held_output();
    if (!sys().flush_out()) end_lost_output();
}

}  // namespace vemo
