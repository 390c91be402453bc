// Turns an answer to a delete menu into one flag per menu entry.
#pragma once

namespace vemo {

// Entries a delete menu holds at most; also the size of a selection.
inline constexpr int MAX_MENU_FILES = 20;

// Parses a line of entry numbers and ranges ("1,3-5 7") for a menu of count
// entries. Clears selected[0..count-1], then sets flag k-1 for each chosen
// entry k. Answers 0 when the line is accepted, 1 when it is rejected.
int parse_selection(const char* text, unsigned char* selected, int count);

// The first character at or after p that is not white space.
const char* skip_spaces(const char* p);

}  // namespace vemo
