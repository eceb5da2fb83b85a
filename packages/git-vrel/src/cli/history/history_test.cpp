/*
 * Runs the history command on a scratch repository with one committed vrel and no time to spend,
 * capturing both output streams to check the exit code and text.
 */
#include "cli/history/history.hpp"

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// Past the walk's time budget the command prints no partial history: only
// the message, and exit code 1.
TEST(HistoryCommand, WalkOutOfTimePrintsNothing) {
  ScratchRepo r;
  r.write("a.txt", "one\n");
  r.write(".vrel/v", "a.txt#L1-L1 rk64:0000000000000001\n\nWhy.\n");
  r.commit_all("first");
  auto repo = testsupport::open_handle(r);
  auto root = vrel_root::resolve_vrel_root(repo, std::nullopt, std::nullopt);
  ASSERT_TRUE(root.ok());

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A zero budget is spent from the start, so the outcome does not hang on machine speed.
  auto code = cli::history::run_history(repo, {.vrel = "v"}, *root, std::chrono::nanoseconds(0));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Running out of time is a plain exit code, not an `Err`.
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "error: history walk incomplete \xE2\x80\x94 not all commits were inspected (hit time budget)\n");
}

}  // namespace
