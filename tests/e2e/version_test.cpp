#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

TEST(Version, PrintsNameAndVersion) {
  auto r = testsupport::run({testsupport::git_vrel_bin(), "--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "git-vrel 1.0.126\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
