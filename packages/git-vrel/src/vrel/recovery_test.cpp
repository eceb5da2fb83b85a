#include "vrel/recovery.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"
#include "vrel/lock.hpp"

namespace {

namespace fs = std::filesystem;
using vrel::recovery::Recovered;

const std::string kText = "src/a.rs rk64:00000000000000aa\n\nWhy.\n";

// A rename still under way holds the old name's lock: a walk that meets its
// set-aside file leaves it alone, and settles it once the lock is free.
TEST(Recovery, ARenameInProgressIsLeftAlone) {
  testsupport::ScratchRepo scratch;
  auto repo = testsupport::open_handle(scratch);
  const std::string work = scratch.root().string();
  scratch.write(".vrel/team/.billing.moving", kText);
  {
    auto held = vrel::lock::lock_vrel_path(work, work + "/.vrel/team/billing");
    ASSERT_TRUE(held.ok());
    auto none = vrel::recovery::recover_root(repo, ".vrel");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(scratch.exists(".vrel/team/.billing.moving"));
  }
  auto done = vrel::recovery::recover_root(repo, ".vrel");
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ((*done)[0].outcome, Recovered::Outcome::PutBack);
  EXPECT_EQ((*done)[0].name, "team/billing");
  EXPECT_EQ(scratch.read(".vrel/team/billing"), kText);
}

// Only the target the rename wrote (the canonical form of the old file)
// finishes it; another vrel in the new directory means the name was taken.
TEST(Recovery, ADirectoryWithOtherVrelsIsNotTheFinishedMove) {
  testsupport::ScratchRepo scratch;
  auto repo = testsupport::open_handle(scratch);
  scratch.write(".vrel/.billing.moving", "src/a.rs rk64:00000000000000aa\r\n\r\nWhy.\r\n");
  scratch.write(".vrel/billing/other", "\nSomething else.\n");
  auto stuck = vrel::recovery::recover_name(repo, ".vrel", "billing/x");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0].outcome, Recovered::Outcome::Stuck);
  EXPECT_EQ(stuck[0].taken, ".vrel/billing");
  scratch.write(".vrel/billing/payments", kText);
  auto finished = vrel::recovery::recover_name(repo, ".vrel", "billing");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].outcome, Recovered::Outcome::Finished);
  EXPECT_EQ(finished[0].target, "billing/payments");
  EXPECT_FALSE(scratch.exists(".vrel/.billing.moving"));
}

// A name is joined to the root only when it is a valid vrel name, so no
// set-aside lookalike outside the root is ever moved.
TEST(Recovery, OnlyValidNamesAreLookedUp) {
  testsupport::ScratchRepo scratch;
  auto repo = testsupport::open_handle(scratch);
  scratch.write(".outside.moving", kText);
  EXPECT_TRUE(vrel::recovery::recover_name(repo, ".vrel", "../outside").empty());
  EXPECT_TRUE(scratch.exists(".outside.moving"));
  EXPECT_FALSE(scratch.exists("outside"));
}

}  // namespace
