#include <gtest/gtest.h>

#include <regex>

#include "scratch.hpp"

namespace {

// The version is the build's own (the project's version in CMake), so a
// release changes it in one place; what is printed around it is fixed.
TEST(Version, PrintsNameAndVersion) {
  const std::string version = GIT_VREL_VERSION;
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << version;
  for (const char* flag : {"--version", "-V"}) {
    auto r = testsupport::run({testsupport::git_vrel_bin(), flag});
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "git-vrel " + version + "\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

}  // namespace
