/*
 * Runs revision lookup and ancestry queries on two scratch repositories: one without commits, and
 * one with three commits in a line, an annotated tag and an unrelated root.
 */
#include "git/revisions.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

TEST(GitRevisions, UnbornHead) {
  ScratchRepo r;
  auto repo = open(r);
  // rfind with position 0 can match only at the start, so this pins the prefix and leaves the rest
  // of the message free.
  EXPECT_EQ(git::head_oid(repo).error().chain().rfind("git: resolve HEAD: ", 0), 0u);
  EXPECT_FALSE(git::commit_reachable_from_head(repo, std::string(40, 'a')));
}

TEST(GitRevisions, ResolveAndAncestry) {
  ScratchRepo r;
  std::string c1 = r.commit_all("one");
  std::string c2 = r.commit_all("two");
  std::string c3 = r.commit_all("three");
  r.git({"tag", "-a", "-m", "t", "v1", c2});
  // An orphan branch starts without a parent, so the next commit shares no history with main.
  r.git({"checkout", "-q", "--orphan", "other"});
  std::string lone = r.commit_all("lone");
  r.git({"checkout", "-q", "main"});
  auto repo = open(r);

  EXPECT_EQ(git::head_oid(repo).value(), c3);
  EXPECT_EQ(git::resolve_commit(repo, "HEAD~2").value(), c1);
  EXPECT_NE(git::resolve_commit(repo, "v1").value(), c2);  // the tag object, not peeled
  struct Case {
    const char* revision;
    const char* message;
  };
  // HEAD has two ancestors, so HEAD~2 still resolves while a count of 3 is already one too many.
  for (const Case& c : {Case{"HEAD~5", "git: has fewer than 5 ancestors"}, Case{"HEAD~+3", "git: has fewer than 3 ancestors"},
                        Case{"HEAD@{", "git: not a valid revision"}, Case{"nope", "git: could not resolve `nope`"}}) {
    SCOPED_TRACE(c.revision);
    EXPECT_EQ(git::resolve_commit(repo, c.revision).error().chain(), c.message);
  }

  EXPECT_TRUE(git::is_ancestor(repo, c1, "HEAD").value());
  EXPECT_TRUE(git::is_ancestor(repo, "HEAD", c3).value());
  EXPECT_FALSE(git::is_ancestor(repo, c3, c1).value());
  // Unrelated histories give a plain false, not an error.
  EXPECT_FALSE(git::is_ancestor(repo, lone, c3).value());
  EXPECT_EQ(git::is_ancestor(repo, "nope", c3).error().chain().rfind("git: rev-parse `nope`: ", 0), 0u);

  EXPECT_TRUE(git::commit_reachable_from_head(repo, c3));
  EXPECT_TRUE(git::commit_reachable_from_head(repo, c1));
  EXPECT_FALSE(git::commit_reachable_from_head(repo, lone));
  // Unlike is_ancestor, this takes no revision names: even HEAD gives false.
  EXPECT_FALSE(git::commit_reachable_from_head(repo, "HEAD"));
}

}  // namespace
