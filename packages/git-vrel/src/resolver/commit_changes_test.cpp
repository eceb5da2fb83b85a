/*
 * Builds small scratch repositories and checks the changes reported for their newest commit, along
 * with the scoring, projection and tree listing behind them. The fixture commits through the git
 * command line, then reads the result through a handle opened afterwards. Most repository tests go
 * through changes_of_head, which compares HEAD with its parent and therefore needs at least two
 * commits. Warnings gather in one fixture vector across calls within a test, so the counts checked
 * are running totals.
 */
#include "resolver/commit_changes.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace resolver::commit_changes {
namespace {

using types::CopyDetection;

// A scratch repository and its handle; env var changes are undone.
struct CommitChangesRepo : ::testing::Test {
  testsupport::ScratchRepo r;
  std::vector<std::string> warnings;
  // The environment belongs to the whole process, so a budget left set here would change the
  // outcome of later tests.
  void TearDown() override { unsetenv("GIT_VREL_RENAME_BUDGET"); }
  git::Repository repo() { return testsupport::open_handle(r); }
  std::vector<NS> changes_of_head(CopyDetection level) {
    auto h = repo();
    // Keeping 40 characters leaves just the hex id, without whatever git prints after it.
    auto got = name_status(h, r.git({"rev-parse", "HEAD~1"}).substr(0, 40), r.head(), level, warnings);
    EXPECT_TRUE(got.ok()) << got.error().chain();
    // EXPECT_TRUE does not stop the test, so a failed result must not be dereferenced; an empty
    // list stands in for it and the caller's comparison fails as well.
    return got.ok() ? *got : std::vector<NS>{};
  }
};

std::string lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(LineSimilarity, MultisetJaccardOfLines) {
  // Both texts split into the lines a and b: the CR is dropped and a missing final newline changes
  // nothing, so 2 shared of 2 gives 1.0.
  EXPECT_DOUBLE_EQ(line_similarity("a\nb\n", "a\r\nb"), 1.0);
  // Two shared lines, a and b, out of a union of four give 2/4.
  EXPECT_DOUBLE_EQ(line_similarity("a\nb\n", "a\nc\nb\nd\n"), 0.5);
  // Repeats count: the smaller count of a is 1 and the larger is 2, giving 0.5 where plain sets
  // would give 1.0.
  EXPECT_DOUBLE_EQ(line_similarity("a\na\n", "a\n"), 0.5);
  EXPECT_DOUBLE_EQ(line_similarity("", ""), 0.0);
  EXPECT_DOUBLE_EQ(line_similarity(" a\n", "a\n"), 0.0);
}

TEST(ProjectToNoRewrites, DissolvesRenamesAndCopies) {
  std::vector<NS> in = {NS::modified("a"), NS::renamed("b", "c"), NS::copied("d", "e")};
  // A rename's two records take its place in the list, deletion first. The copy source d gets no
  // record, because copying leaves it untouched.
  std::vector<NS> want = {NS::modified("a"), NS::deleted("b"), NS::added("c"), NS::added("e")};
  EXPECT_EQ(project_to_no_rewrites(in), want);
}

TEST_F(CommitChangesRepo, RenamesModificationsAndDeletions) {
  r.write("keep.txt", lines(1, 20));
  r.write("move.txt", lines(100, 120));
  r.write("gone.txt", "bye\n");
  r.commit_all("base");
  r.git({"mv", "move.txt", "moved.txt"});
  r.write("keep.txt", lines(1, 21));
  r.git({"rm", "-q", "gone.txt"});
  r.write("new.txt", "fresh\n");
  r.commit_all("change");
  auto got = changes_of_head(CopyDetection::SameCommit);
  std::vector<NS> want = {NS::deleted("gone.txt"), NS::modified("keep.txt"), NS::renamed("move.txt", "moved.txt"),
                          NS::added("new.txt")};
  // Sorting by path makes the check independent of the order reported. A rename sorts under its
  // destination, so moved.txt falls between keep.txt and new.txt.
  std::sort(got.begin(), got.end(), [](const NS& a, const NS& b) { return a.path < b.path; });
  EXPECT_EQ(got, want);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(CommitChangesRepo, EmptyFilesAreNeverPairedAndTypeChangesKeepTheAddition) {
  r.write("empty-a", "");
  r.write("link", "target text\n");
  r.commit_all("base");
  r.git({"mv", "empty-a", "empty-b"});
  r.git({"rm", "-q", "link"});
  // A regular file becomes a symbolic link at the same path. The expected list has just an
  // addition for it, with no deletion beside it.
  std::filesystem::create_symlink("elsewhere", r.root() / "link");
  r.commit_all("change");
  auto got = changes_of_head(CopyDetection::SameCommit);
  EXPECT_EQ(got, (std::vector<NS>{NS::deleted("empty-a"), NS::added("empty-b"), NS::added("link")}));
}

TEST_F(CommitChangesRepo, BudgetFallbackWarnsWithShortIds) {
  r.write("a.txt", lines(1, 20));
  r.write("b.txt", lines(30, 50));
  r.commit_all("base");
  r.git({"mv", "a.txt", "a2.txt"});
  r.git({"mv", "b.txt", "b2.txt"});
  r.commit_all("renames");
  // The count compared with the budget is 4 for these two renames, as the warning below shows. A
  // budget equal to it still allows detection; 3 is the first value that dissolves the renames.
  setenv("GIT_VREL_RENAME_BUDGET", "4", 1);
  EXPECT_EQ(changes_of_head(CopyDetection::SameCommit).size(), 2u);
  EXPECT_TRUE(warnings.empty());
  setenv("GIT_VREL_RENAME_BUDGET", "3", 1);
  auto got = changes_of_head(CopyDetection::SameCommit);
  EXPECT_EQ(got, (std::vector<NS>{NS::deleted("a.txt"), NS::added("a2.txt"), NS::deleted("b.txt"),
                                  NS::added("b2.txt")}));
  std::string parent = r.git({"rev-parse", "HEAD~1"}).substr(0, 8);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "warning: rename detection disabled (--no-renames) for HEAD walk " + parent + ".." +
                             r.head().substr(0, 8) + "; 4 > GIT_VREL_RENAME_BUDGET=3");
}

TEST_F(CommitChangesRepo, CopyWideningByLevel) {
  r.write("src/orig.txt", lines(1, 10));
  r.write("other.txt", "unrelated\n");
  r.commit_all("base");
  // Half of the lines shared: a score of exactly 0.5 is accepted.
  r.write("copy.txt", lines(1, 10) + lines(200, 209));
  // Not valid UTF-8 and empty: never paired.
  r.write("binary.txt", lines(1, 10) + "\xff\n");
  r.write("empty.txt", "");
  r.commit_all("add copies");
  // The three additions are reported without a copy, since src/orig.txt is not itself changed by
  // this commit and this level does not look further.
  EXPECT_EQ(changes_of_head(CopyDetection::SameCommit).size(), 3u);
  auto got = changes_of_head(CopyDetection::AnyFileInCommit);
  // Widening appends its record after the three additions and keeps the addition of copy.txt,
  // hence four entries with the copy last.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.back(), NS::copied("src/orig.txt", "copy.txt"));

  // The same source found through the references.
  auto any = changes_of_head(CopyDetection::AnyFileInRepo);
  EXPECT_EQ(any.back(), NS::copied("src/orig.txt", "copy.txt"));
  EXPECT_TRUE(warnings.empty());
  // The commit's own tree already has more than three entries, so the pool of all references
  // exceeds this budget. The fallback still finds the source, because src/orig.txt is in that tree
  // too.
  setenv("GIT_VREL_RENAME_BUDGET", "3", 1);
  auto fallback = changes_of_head(CopyDetection::AnyFileInRepo);
  EXPECT_EQ(fallback.back(), NS::copied("src/orig.txt", "copy.txt"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("warning: AnyFileInRepo copy pool ("), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("exceeds GIT_VREL_RENAME_BUDGET=3; falling back to AnyFileInCommit"),
            std::string::npos);
}

TEST_F(CommitChangesRepo, BadIdsAreGitErrors) {
  r.write("a", "a\n");
  std::string head = r.commit_all("base");
  auto h = repo();
  // "zz" is not hexadecimal, so this fails while parsing, before any object is looked up.
  auto bad_parent = name_status(h, "zz", head, CopyDetection::Off, warnings);
  ASSERT_FALSE(bad_parent.ok());
  // Finding the prefix at position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(bad_parent.error().chain().rfind("git: parse parent oid: ", 0), 0u) << bad_parent.error().chain();
  auto tree_id = r.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  // A tree's id parses as an object id, so the failure moves on to looking it up as a commit.
  auto not_commit = name_status(h, tree_id, head, CopyDetection::Off, warnings);
  ASSERT_FALSE(not_commit.ok());
  EXPECT_EQ(not_commit.error().chain().rfind("git: find parent: ", 0), 0u) << not_commit.error().chain();
}

TEST_F(CommitChangesRepo, TreeEntriesBreadthFirst) {
  r.write("a/deep/x", "x\n");
  r.write("b", "b\n");
  r.write("a/y", "y\n");
  r.commit_all("base");
  auto h = repo();
  git_object* obj = nullptr;
  ASSERT_EQ(git_revparse_single(&obj, h.raw(), "HEAD^{tree}"), 0);
  // The lookup hands ownership to the caller, and TreePtr takes it over. The cast holds because
  // ^{tree} peels HEAD to a tree.
  git::TreePtr tree(reinterpret_cast<git_tree*>(obj));
  auto pool = tree_blob_paths(h, tree.get());
  ASSERT_TRUE(pool.ok());
  std::vector<std::string> paths;
  for (const auto& e : *pool) paths.push_back(e.first);
  // The root level a, b comes first, then the children of a, then those of a/deep. Directories are
  // entries in their own right.
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "a/deep", "a/y", "a/deep/x"}));
}

}  // namespace
}  // namespace resolver::commit_changes
