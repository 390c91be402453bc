#include "catalogue/scope.h"

namespace vemo {

std::string glob_fault(std::string_view glob) { return glob.empty() ? "the pattern is empty" : ""; }

}  // namespace vemo
