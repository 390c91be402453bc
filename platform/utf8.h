// UTF-8 inside the program, wide characters where a host speaks them
// (UTF-16 on Windows, UTF-32 elsewhere). Both ways are lossless for every
// name a host can hold: a lone UTF-16 surrogate, which Windows allows in
// names, travels as its own three-byte sequence (the WTF-8 form) and comes
// back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemo {

std::string utf8_of(std::wstring_view wide);
// Bytes that form no sequence become U+FFFD each.
std::wstring wide_of(std::string_view utf8);
// The process's arguments, each as UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);

}  // namespace vemo
