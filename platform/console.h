// Formatted output through the active platform, every write checked.
#pragma once

#include <initializer_list>
#include <string_view>

namespace vemo {

// printf-style output to standard output.
void print_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Unformatted text to standard output.
void write_out(std::string_view text);
// Unformatted parts to standard output as one text: what a line costs
// without a format to read.
void write_out(std::initializer_list<std::string_view> parts);
// Delivers what standard output holds.
void flush_out();
// Sends what print_out and write_out deliver, every message of the run, to
// standard error instead (messages: true), standard output first flushed
// each time so that merged streams keep their order; standard output is
// then kept for write_format alone.
void send_messages_to_err(bool messages);
// Text of a machine-readable report (--format): to standard output always,
// checked as every write there is.
void write_format(std::string_view text);
// Names the routine that writes the report text held back to be made on
// several threads (null: none); it is called once, before any other text,
// message or flush reaches either stream, so that nothing overtakes it.
void hold_back_output(void (*write_held)());
// Calls hook once, just before the next text goes to standard output (null:
// no hook). For whatever must clear the terminal first.
void before_next_output(void (*hook)());
// Output that cannot be delivered (a full disk, a closed pipe) ends the run
// with status -1 after a word on standard error: a lost report is no
// success, and nothing more is asked or deleted.

}  // namespace vemo
