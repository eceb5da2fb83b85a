#include "resolver/cache_v2/carry.hpp"

#include <gtest/gtest.h>

namespace resolver::cache_v2::carry {
namespace {

TEST(Carry, OnlyChangesNoCommittedAnswerReadsLeaveTheAnswers) {
  inputs::CommittedFacts facts;
  facts.anchored_known = true;
  facts.anchored_dirs = {"", "src", "src/deep"};
  for (const char* path : {"src/a.rs", "src/deep/b.rs", "top.md"})
    facts.anchored_hashes.push_back(inputs::CommittedFacts::path_hash(path));
  std::sort(facts.anchored_hashes.begin(), facts.anchored_hashes.end());
  const struct {
    std::string path;
    bool leaves;
  } cases[] = {
      {"notes/n.txt", true},
      {"src/other.rs", true},        // beside an anchored file
      {".vrelx/file", true},         // only a prefix of the root
      {"src/a.rs", false},           // anchored
      {"top.md", false},
      {"src/deep", false},           // a directory on the way to one, become a file or a submodule
      {".vrel/billing", false},      // a vrel file
      {".vrel", false},              // the root itself
      {".gitattributes", false},     // rule files anywhere
      {"notes/.gitattributes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leaves_answers({{c.path, 0100644, 0100644}}, facts, ".vrel"), c.leaves) << c.path;
  }
  EXPECT_TRUE(leaves_answers({}, facts, ".vrel"));
  EXPECT_FALSE(leaves_answers({{"notes/n.txt", 0, 0100644}, {"src/a.rs", 0100644, 0}}, facts, ".vrel"));
  // Facts worked out without the vrel files know no anchored path.
  inputs::CommittedFacts unknown;
  unknown.anchored_dirs = {""};
  EXPECT_FALSE(leaves_answers({{"notes/n.txt", 0, 0100644}}, unknown, ".vrel"));
}

}  // namespace
}  // namespace resolver::cache_v2::carry
