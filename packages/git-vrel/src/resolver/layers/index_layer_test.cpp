/*
 * Exercises the HEAD-to-index comparison on scratch repositories driven by real git commands. Each
 * test writes and stages files, reads the layer through `layer()` and compares its entries,
 * renames and hunks with the expected ones, taking blob ids from git itself through `staged_id()`.
 * Warnings gather in the fixture, so a test sees those of all its reads together. The cases cover
 * edits, renames, intent-to-add, type changes, the rename budget, an unborn HEAD, a lost index
 * file and a merge conflict.
 */
#include "resolver/layers/index_layer.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace resolver::layers {
namespace {

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

struct IndexLayerRepo : ::testing::Test {
  testsupport::ScratchRepo r;
  std::vector<std::string> warnings;
  // Runs even when an ASSERT ends a test early, so a budget set in one test cannot reach the next
  // one in the same process.
  void TearDown() override { unsetenv("GIT_VREL_RENAME_BUDGET"); }
  // Opens a new handle and content reader for each call, so a second read in one test takes
  // nothing from the first. A failed read is recorded and gives an empty layer, since ASSERT
  // cannot be used in a function that returns a value.
  LayerDiffs layer() {
    auto repo = testsupport::open_handle(r);
    AnchoredContent content;
    auto got = read_index_layer(repo, content, warnings);
    EXPECT_TRUE(got.ok()) << got.error().chain();
    return got.ok() ? std::move(got).value() : LayerDiffs{};
  }
  // ":path" names the index entry at stage 0; the cut to 40 characters drops the newline after the
  // id.
  std::string staged_id(const std::string& path) { return r.git({"rev-parse", ":" + path}).substr(0, 40); }
};

TEST_F(IndexLayerRepo, StagedEditsRenamesAdditionsAndDeletions) {
  r.write("edit.txt", numbered(1, 10));
  r.write("move.txt", numbered(100, 130));
  r.write("gone.txt", "bye\n");
  r.commit_all("base");
  EXPECT_EQ(layer(), LayerDiffs::empty());

  r.write("edit.txt", "line 1\nline 2\nthree\nfour\n" + numbered(5, 10));
  r.git({"add", "edit.txt"});
  r.write("edit.txt", "unstaged\n");  // only the staged version counts here
  r.git({"mv", "move.txt", "moved.txt"});
  r.git({"rm", "-q", "gone.txt"});
  r.write("new.txt", "new\n");
  r.git({"add", "new.txt"});
  auto got = layer();

  EXPECT_FALSE(got.renames_disabled);
  EXPECT_EQ(got.renames, (std::map<std::string, std::string>{{"move.txt", "moved.txt"}}));
  // Four changed files but five keys: the rename is filed under both its old and its new path.
  ASSERT_EQ(got.entries.size(), 5u);
  const DiffEntry& edit = got.entries.at("edit.txt");
  ASSERT_EQ(edit.hunks.size(), 1u);
  EXPECT_EQ(edit.hunks[0], (Hunk{3, 2, 3, 2}));
  EXPECT_EQ(edit.blob, staged_id("edit.txt"));
  DiffEntry moved{"moved.txt", "move.txt", {}, staged_id("moved.txt"), false, false};
  EXPECT_EQ(got.entries.at("moved.txt"), moved);
  EXPECT_EQ(got.entries.at("move.txt"), moved);
  EXPECT_EQ(got.entries.at("gone.txt"), (DiffEntry{"gone.txt", "gone.txt", {}, std::nullopt, true, false}));
  EXPECT_EQ(got.entries.at("new.txt"), (DiffEntry{"new.txt", "new.txt", {}, staged_id("new.txt"), false, false}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(IndexLayerRepo, RenameWithEditCarriesHunks) {
  r.write("a.txt", numbered(1, 10));
  r.commit_all("base");
  r.git({"mv", "a.txt", "b.txt"});
  r.write("b.txt", numbered(1, 10) + "line 11\n");
  r.git({"add", "b.txt"});
  auto got = layer();
  ASSERT_EQ(got.renames.count("a.txt"), 1u);
  EXPECT_EQ(got.entries.at("b.txt").hunks, (std::vector<Hunk>{{10, 0, 11, 1}}));
}

// libgit2 pairs an empty deleted file with an intent-to-add entry (both have
// the empty blob id); neither is a move.
TEST_F(IndexLayerRepo, IntentToAddAndEmptyFilesAreNotPaired) {
  r.write("empty.txt", "");
  r.write("keep.txt", "keep\n");
  r.commit_all("base");
  r.git({"rm", "-q", "empty.txt"});
  r.write("later.txt", "not staged yet\n");
  r.git({"add", "-N", "later.txt"});
  auto got = layer();
  EXPECT_TRUE(got.renames.empty());
  EXPECT_EQ(got.entries.at("empty.txt"), (DiffEntry{"empty.txt", "empty.txt", {}, std::nullopt, true, false}));
  EXPECT_EQ(got.entries.at("later.txt"), (DiffEntry{"later.txt", "later.txt", {}, std::nullopt, false, true}));
}

// Directories whose cached tree in the index is still HEAD's are passed
// over; the changes around them are found all the same.
TEST_F(IndexLayerRepo, CachedTreesHideNoChange) {
  r.write("dir/a", "a\n");
  r.write("dir/sub/s", "s\n");
  r.write("other/b", "b\n");
  r.write("z/x", "x\n");
  r.commit_all("base");
  r.write("other/b", "b2\n");
  r.write("a-first", "1\n");
  r.write("dir2/new", "n\n");
  r.git({"add", "other/b", "a-first", "dir2/new"});
  auto got = layer();
  std::vector<std::string> keys;
  for (const auto& [k, e] : got.entries) keys.push_back(k);
  // The map iterates in key order, so the expected list is sorted; nothing below dir/ or z/ may
  // appear in it.
  EXPECT_EQ(keys, (std::vector<std::string>{"a-first", "dir2/new", "other/b"}));
  EXPECT_EQ(got.entries.at("other/b").blob, staged_id("other/b"));
}

TEST_F(IndexLayerRepo, TypeChangeKeepsTheNewEntry) {
  r.write("link", "was a file\n");
  r.commit_all("base");
  std::filesystem::remove(r.root() / "link");
  std::filesystem::create_symlink("target", r.root() / "link");
  r.git({"add", "link"});
  auto got = layer();
  // The removed file and the new symlink share one path and so one key; the entry kept must
  // describe the symlink, not the deletion.
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_FALSE(got.entries.at("link").deleted);
  EXPECT_EQ(got.entries.at("link").blob, staged_id("link"));
}

TEST_F(IndexLayerRepo, RenameBudgetFallsBackOnce) {
  r.write("a.txt", numbered(1, 20));
  r.write("b.txt", "b\n");
  r.commit_all("base");
  r.git({"mv", "a.txt", "a2.txt"});
  setenv("GIT_VREL_RENAME_BUDGET", "1", 1);
  // One rename is one entry: within the budget.
  EXPECT_FALSE(layer().renames_disabled);
  r.write("b.txt", "b2\n");
  r.git({"add", "b.txt"});
  // A rename and an edit: two entries, one past the budget.
  auto got = layer();
  EXPECT_TRUE(got.renames_disabled);
  EXPECT_TRUE(got.renames.empty());
  EXPECT_TRUE(got.entries.at("a.txt").deleted);
  EXPECT_EQ(got.entries.at("a2.txt").path, "a2.txt");
  // The 2 counts entries with the rename paired (a.txt to a2.txt, b.txt); unpaired there would be
  // three. The list holds one warning, so the first read, within the budget, added none.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: rename detection disabled (--no-renames); 2 > GIT_VREL_RENAME_BUDGET=1"}));
}

TEST_F(IndexLayerRepo, UnbornHeadNoIndexFileAndConflicts) {
  // No commit and no index file: nothing staged.
  EXPECT_EQ(layer(), LayerDiffs::empty());
  r.write("x", "x\n");
  r.write("y", "y\n");
  r.git({"add", "x", "y"});
  auto unborn = layer();
  EXPECT_EQ(unborn.entries.size(), 2u);
  EXPECT_EQ(unborn.entries.at("x").blob, staged_id("x"));

  r.commit_all("base");
  // Without the file the index is built from HEAD, so nothing counts as staged, whereas an empty
  // index would show x and y as deleted.
  std::filesystem::remove(r.root() / ".git" / "index");
  EXPECT_EQ(layer(), LayerDiffs::empty());

  r.git({"reset", "-q"});
  r.merge_conflict("x", "x\n", "main\n", "side\n");
  auto conflicted = layer();
  // A conflicted path has no stage 0 entry to compare with HEAD, and the layer leaves it out.
  EXPECT_EQ(conflicted.entries.count("x"), 0u);
}

}  // namespace
}  // namespace resolver::layers
