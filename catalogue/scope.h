// Which files the walk lists: the exclusions, the size bounds and the
// one-file-system rule of options.scope.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Why glob cannot be matched (an unclosed '[', a lone trailing
// backslash, an empty pattern), or empty when it can.
std::string glob_fault(std::string_view glob);

}  // namespace vemo
