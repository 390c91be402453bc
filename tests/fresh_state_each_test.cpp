// Every test starts from the program state a new run has. Under CTest on
// a POSIX host each test is a process of its own; under wine one process
// runs them all, and what one test's run leaves behind (files vemo deleted
// names of, files found changed, options) must not reach the next.
#include <gtest/gtest.h>

#include "cli/run_state.h"

namespace vemo::test {
namespace {

class fresh_state_each_test : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { reset_run_state(); }
};

// Registered before main runs the tests; the listeners own it.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_state_each_test);
    return true;
}();

}  // namespace
}  // namespace vemo::test
