/*
 * Reads index entries through a repository handle in scratch repositories that git commands and
 * direct file writes change, covering a missing index file, conflict stages beside a skip-worktree
 * flag, and unreadable index contents.
 */
#include "git/index.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

std::vector<std::pair<std::string, int>> paths_and_stages(const std::vector<git::IndexEntrySnapshot>& entries) {
  std::vector<std::pair<std::string, int>> out;
  for (auto& e : entries) out.emplace_back(e.path, e.stage);
  return out;
}

TEST(GitIndex, NoIndexFileReadsAsHeadTree) {
  ScratchRepo r;
  auto repo = open(r);
  // Unborn HEAD and no index file: an empty index, not an error.
  EXPECT_TRUE(git::index_entries(repo).value().empty());
  r.write("b", "b\n");
  r.write("a/x", "x\n");
  r.commit_all("c");
  r.write("staged", "s\n");
  r.git({"add", "staged"});
  EXPECT_EQ(git::index_entries(repo).value().size(), 3u);  // the index file, read anew
  std::filesystem::remove(r.root() / ".git/index");
  // `staged` was only in the index file, so removing that file leaves the two paths of HEAD's
  // tree, both at stage 0.
  auto entries = git::index_entries(repo).value();
  using P = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(paths_and_stages(entries), (P{{"a/x", 0}, {"b", 0}}));
  EXPECT_EQ(entries[1].mode, 0100644);
}

TEST(GitIndex, ConflictStagesModesAndSkipWorktree) {
  ScratchRepo r;
  r.write("g", "g\n");
  r.merge_conflict("f", "base\n", "main\n", "side\n");
  r.git({"update-index", "--skip-worktree", "g"});
  auto repo = open(r);
  using P = std::vector<std::pair<std::string, int>>;
  // The conflict leaves `f` as base 1, ours 2 and theirs 3, with no stage 0 entry.
  EXPECT_EQ(paths_and_stages(git::index_entries(repo).value()), (P{{"f", 1}, {"f", 2}, {"f", 3}, {"g", 0}}));
  EXPECT_TRUE(git::is_skip_worktree(repo, "g").value());
  EXPECT_FALSE(git::is_skip_worktree(repo, "f").value());
  EXPECT_FALSE(git::is_skip_worktree(repo, "missing").value());
}

TEST(GitIndex, UnreadableIndexFileIsAnError) {
  ScratchRepo r;
  r.write(".git/index", "garbage");
  auto repo = open(r);
  // rfind from position 0 can match only there, so this tests the prefix and leaves the rest free.
  EXPECT_EQ(git::index_entries(repo).error().chain().rfind("git: load index: ", 0), 0u);
}

}  // namespace
