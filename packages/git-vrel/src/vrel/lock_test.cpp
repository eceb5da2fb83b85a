#include "vrel/lock.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

// A command that fails after taking the lock of a nested name must not leave
// the directories it made: an empty `.vrel/team` would later block the vrel
// `team` ("Is a directory").
TEST(VrelFileLock, ReleaseRemovesTheDirectoriesItMadeWhileEmpty) {
  testsupport::ScratchRepo scratch;
  auto repo = testsupport::open_handle(scratch);
  {
    auto lock = vrel::lock::lock_vrel_file(repo, ".vrel", "team/billing/flow");
    ASSERT_TRUE(lock.ok()) << lock.error().chain();
    EXPECT_TRUE(scratch.exists(".vrel/team/billing/.flow.lock"));
  }
  EXPECT_FALSE(scratch.exists(".vrel"));

  // Directories that hold what the command wrote stay; those that were
  // there before stay too.
  fs::create_directories(scratch.root() / ".vrel/kept");
  {
    auto lock = vrel::lock::lock_vrel_file(repo, ".vrel", "kept/team/a");
    ASSERT_TRUE(lock.ok());
    scratch.write(".vrel/kept/team/a", "\nWhy.\n");
  }
  EXPECT_TRUE(scratch.exists(".vrel/kept/team/a"));
  EXPECT_FALSE(scratch.exists(".vrel/kept/team/.a.lock"));
  {
    auto lock = vrel::lock::lock_vrel_file(repo, ".vrel", "kept/other/b");
    ASSERT_TRUE(lock.ok());
  }
  EXPECT_FALSE(scratch.exists(".vrel/kept/other"));
  EXPECT_TRUE(scratch.exists(".vrel/kept"));
}

TEST(VrelFileLock, TryLockGivesWayToAHolder) {
  testsupport::ScratchRepo scratch;
  auto repo = testsupport::open_handle(scratch);
  const std::string work = scratch.root().string();
  auto held = vrel::lock::lock_vrel_path(work, work + "/.vrel/v");
  ASSERT_TRUE(held.ok());
  auto second = vrel::lock::try_lock_vrel_path(work, work + "/.vrel/v");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
}

}  // namespace
