#include "base/run_options.h"

namespace vemo {

run_options options;

}  // namespace vemo
