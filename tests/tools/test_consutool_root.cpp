// consutool's root check, built once against the staged tool folders and
// once against folders whose path has a space and a quote.
#include <gtest/gtest.h>

#include <cstdlib>

#include "consutool.h"

namespace {

// The id in the tool folder answers the user id that the test chooses.
TEST(CONSUTOOL_ROOT_SUITE, CheckRootPermission) {
  setenv("DRAVN_FAKE_UID", "0", 1);
  EXPECT_EQ(CheckRootPermission(), 1);
  setenv("DRAVN_FAKE_UID", "1000", 1);
  EXPECT_EQ(CheckRootPermission(), 0);
  unsetenv("DRAVN_FAKE_UID");
}

}  // namespace
