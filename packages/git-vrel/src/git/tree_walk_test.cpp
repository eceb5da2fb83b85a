#include "git/tree_walk.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "git/hash.hpp"
#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// Names that Git's tree order puts apart from plain byte order ("a.b" and
// "a-b" sort before the directory "a", which sorts as "a/"), a submodule
// and a symbolic link.
void varied_tree(ScratchRepo& r) {
  for (const char* p : {"a.b", "a-b", "a/x", "a/y/z", "a/y.t", "ab", "b/c/d/e", "z"}) r.write(p, std::string(p) + "\n");
  r.git({"update-index", "--add", "--cacheinfo", "160000,1111111111111111111111111111111111111111,sub"});
  std::string target = r.git_result({"hash-object", "-w", "--stdin"}, "a.b").out;
  target.pop_back();
  r.git({"update-index", "--add", "--cacheinfo", "120000," + target + ",link"});
  r.commit_all("tree");
}

git::TreePtr head_tree(const git::Repository& repo) {
  git_object* obj = nullptr;
  EXPECT_EQ(git_revparse_single(&obj, repo.raw(), "HEAD^{tree}"), 0);
  return git::TreePtr(reinterpret_cast<git_tree*>(obj));
}

// The walk meets every entry in the order `git ls-tree -r -t` lists them.
TEST(TreeWalk, MeetsEntriesInGitsOrder) {
  ScratchRepo r;
  varied_tree(r);
  auto repo = testsupport::open_handle(r);
  auto tree = head_tree(repo);
  std::string walked;
  git::TreeWalk walk(repo, tree.get());
  while (const git_tree_entry* e = walk.next()) {
    walked += walk.path() + "\n";
    if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
      ASSERT_TRUE(walk.descend().ok());
    }
  }
  EXPECT_EQ(walked, r.git({"ls-tree", "-r", "-t", "--name-only", "HEAD"}));
}

// A lookup by path finds what `git rev-parse HEAD:<path>` finds, and nothing
// where it finds nothing.
TEST(TreeWalk, LooksUpPathsAsGitDoes) {
  ScratchRepo r;
  varied_tree(r);
  auto repo = testsupport::open_handle(r);
  auto tree = head_tree(repo);
  for (std::string path : {"a.b", "a", "a/", "a/y/z", "b/c/d/e", "sub", "link", "a/x/", "a/nope", "a.b/c", "a//x",
                           "/a", "", "b/c/d/e/f"}) {
    SCOPED_TRACE(path);
    auto found = git::entry_bypath(repo, tree.get(), path);
    ASSERT_TRUE(found.ok()) << found.error().chain();
    auto git = r.git_result({"rev-parse", "--verify", "-q", "HEAD:" + path});
    if (git.exit_code != 0 || path.empty() || path.front() == '/' || path.find("//") != std::string::npos) {
      EXPECT_FALSE(*found);
      continue;
    }
    ASSERT_TRUE(*found);
    EXPECT_EQ(git::to_hex(*git_tree_entry_id(found->get())) + "\n", git.out);
  }
}

}  // namespace
