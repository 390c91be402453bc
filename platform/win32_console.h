// Standard input, output and error on Windows, in text mode as DOS has it:
// every '\n' written goes out as "\r\n", a "\r\n" read comes in as '\n',
// and a Ctrl-Z at the start of a line ends the input. A console is spoken
// to in UTF-16, so that every name shows; pipes and files get UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vemo {

class win32_console {
public:
    win32_console();
    ~win32_console() { flush_out(); }
    win32_console(const win32_console&) = delete;
    win32_console& operator=(const win32_console&) = delete;
    // Buffers text; false when what had to be written out could not be.
    bool write_out(std::string_view text);
    bool flush_out();
    void write_err(std::string_view text);
    // True when standard output is a console.
    bool out_is_terminal();
    // True when standard error is a console that takes the status line's
    // erase sequence.
    bool err_is_terminal();
    // Columns of standard error's console window, 80 where it has none.
    unsigned err_terminal_width();
    // One byte of standard input, or -1 from its end on.
    int read_char();

private:
    int next_byte();
    int peek_byte();
    bool fill_input();

    HANDLE out_;
    HANDLE err_;
    HANDLE in_;
    std::string out_buffer_;
    bool out_failed_ = false;
    std::string in_buffer_;
    std::size_t in_pos_ = 0;
    bool in_ended_ = false;
    bool at_line_start_ = true;
};

}  // namespace vemo
