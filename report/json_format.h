// --format=json: JSON Lines, one object a duplicate group, in the order and
// with the members the listing would print, and with -v one last object of
// the statistics.
//
//   {"criteria":["name","size"],"size":123,"files":[{"path":"/a/b",
//    "size":123,"mtime_ns":...,"dos_time":"92/05/17 14:03:22",
//    "device":...,"inode":...,"links":1},...]}
//   {"statistics":{"total_files":...,"total_bytes":...,"duplicate_groups":...,
//    "duplicate_files":...,"duplicate_bytes":...}}
//
// criteria lists the run's match criteria in the order contents, name,
// size, date; size is the head's. Of each file: its size, modification
// time in nanoseconds since 1970, packed date and time as the listing
// prints them, the device number (the volume serial on Windows), inode
// (the file id on Windows) and how many names it has (null when the host
// cannot tell).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/group.h"

namespace vemo {

// Appends name as a JSON string, quotes included, so that it decodes to
// exactly the name the host holds:
// - bytes (utf16_names false, POSIX): valid UTF-8 is written as it is;
//   each byte that is not part of a valid sequence becomes the lone low
//   surrogate U+DC80 + (byte - 0x80), written \udcXX, the form Python's
//   surrogateescape decodes, so s.encode('utf-8', 'surrogateescape') gives
//   the bytes back. UTF-8 encoding a surrogate is not valid: its bytes are
//   escaped one by one.
// - UTF-16 (utf16_names true, Windows): the name arrives as WTF-8, a lone
//   surrogate as its own three bytes; that is written \uXXXX, so that the
//   string's UTF-16 code units are the name's exactly.
// Either way quote and backslash are escaped, and so are the control
// characters U+0000-U+001F, DEL and U+0080-U+009F (\u00XX or the short
// forms \b \f \n \r \t).
void append_json_string(std::string& out, std::string_view name, bool utf16_names);

// Takes the group's lines into the batch made on several threads, written
// before any other text or flush reaches either stream (hold_back_output),
// or when the batch is large.
void add_json_group(const duplicate_group& group);
// Makes and writes the lines of the groups taken.
void write_json_groups();
// As write_json_groups, at the report's end: the threads then stop.
void finish_json_groups();
// Starts the batch once it holds most members (8,192 unless a test sets
// another size); the output is the same for any.
void set_json_batch_members(std::size_t most);
// Drops the groups taken and not written (for tests and new runs).
void forget_json_groups();
// The statistics object of -v, from the run's totals.
void write_json_statistics();

}  // namespace vemo
