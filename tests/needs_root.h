// For the end-to-end tests that only root can set up: another user to run
// vemo as (root reads every file whatever its mode), or a mount namespace
// of the child's own. Elsewhere such a test is skipped, with its reason.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Skips the calling test when not run as root; why says what it needs root for.
#define VEMO_SKIP_UNLESS_ROOT(why) \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: " << (why)
