#include "report/run_totals.h"

namespace vemo {

run_totals totals;

}  // namespace vemo
