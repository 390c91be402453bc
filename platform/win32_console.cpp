/*
 * Moves text between the program and the three standard handles. Output gathers in out_buffer_
 * with its line ends already widened and goes out when the buffer fills, on flush_out() or at
 * destruction; error text skips the buffer and goes out at once. Input is pulled in blocks by
 * fill_input(), stepped through by peek_byte() and next_byte(), and turned into text-mode
 * characters by read_char(). Nothing here locks, so calls sharing a buffer must not overlap.
 */
#include "platform/win32_console.h"

#include <algorithm>

#include "platform/utf8.h"

namespace vemo {

namespace {

constexpr std::size_t OUT_BUFFER_SIZE = 16384;
constexpr char CTRL_Z = 0x1A;

// GetConsoleMode succeeds for console handles alone, so a pipe, a file or a missing handle answers
// false.
bool is_console(HANDLE h) {
    DWORD mode;
    return GetConsoleMode(h, &mode) != 0;
}

void append_with_crlf(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

bool write_console(HANDLE h, std::string_view text) {
    const std::wstring wide = wide_of(text);
    for (std::size_t done = 0; done < wide.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as failure too; otherwise the loop would
        // never end.
        if (!WriteConsoleW(h, wide.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Every byte of text to h, or false.
bool deliver(HANDLE h, std::string_view text) {
    // Without a handle, only empty text can count as delivered.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return text.empty();
    if (is_console(h)) return write_console(h, text);
    for (std::size_t done = 0; done < text.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(h, text.data() + done, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

win32_console::win32_console()
    : out_(GetStdHandle(STD_OUTPUT_HANDLE)),
      err_(GetStdHandle(STD_ERROR_HANDLE)),
      in_(GetStdHandle(STD_INPUT_HANDLE)) {}

bool win32_console::write_out(std::string_view text) {
    append_with_crlf(out_buffer_, text);
    // The size counts the added '\r's. Below the limit nothing is written, so an earlier loss
    // shows only at the next flush.
    return out_buffer_.size() < OUT_BUFFER_SIZE || flush_out();
}

bool win32_console::flush_out() {
    // Output once lost stays lost: a report with a hole is no report.
    if (!out_failed_ && !deliver(out_, out_buffer_)) out_failed_ = true;
    // Cleared after a failure too, so lost text neither piles up nor is sent again.
    out_buffer_.clear();
    return !out_failed_;
}

bool win32_console::out_is_terminal() { return is_console(out_); }

bool win32_console::err_is_terminal() {
    DWORD mode = 0;
    if (!GetConsoleMode(err_, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(err_, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

unsigned win32_console::err_terminal_width() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(err_, &info)) return 80;
    // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
    return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

void win32_console::write_err(std::string_view text) {
    std::string line;
    append_with_crlf(line, text);
    deliver(err_, line);
}

bool win32_console::fill_input() {
    in_buffer_.erase(0, in_pos_);
    in_pos_ = 0;
    if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE) return false;
    if (is_console(in_)) {
        wchar_t wide[1024];
        DWORD got = 0;
        if (!ReadConsoleW(in_, wide, 1024, &got, nullptr) || got == 0) return false;
        in_buffer_ += utf8_of(std::wstring_view(wide, got));
        return true;
    }
    char bytes[4096];
    DWORD got = 0;
    // A pipe whose writer has gone answers with an error: that is its end.
    if (!ReadFile(in_, bytes, sizeof bytes, &got, nullptr) || got == 0) return false;
    in_buffer_.append(bytes, got);
    return true;
}

int win32_console::peek_byte() {
    if (in_pos_ == in_buffer_.size() && !fill_input()) return -1;
    // The cast keeps byte 0xE9 at 233; as a negative char it would pass for the end of input.
    return static_cast<unsigned char>(in_buffer_[in_pos_]);
}

int win32_console::next_byte() {
    const int c = peek_byte();
    if (c >= 0) ++in_pos_;
    return c;
}

int win32_console::read_char() {
    if (in_ended_) return -1;
    int c = next_byte();
    // A '\r' not followed by '\n' is returned as itself. Peeking may read another block when '\r'
    // was the last byte held.
    if (c == '\r' && peek_byte() == '\n') c = next_byte();
    if (c < 0 || (c == CTRL_Z && at_line_start_)) {
        in_ended_ = true;
        return -1;
    }
    at_line_start_ = c == '\n';
    return c;
}

}  // namespace vemo
