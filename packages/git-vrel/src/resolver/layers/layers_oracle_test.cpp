// Both layers against `git status` on one repository in many states at once.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "resolver/layers/index_layer.hpp"
#include "resolver/layers/worktree_layer.hpp"
#include "scratch.hpp"

namespace resolver::layers {
namespace {

namespace fs = std::filesystem;

TEST(LayersAgainstGitStatus, SamePathsInEveryColumn) {
  testsupport::ScratchRepo r;
  for (const char* p : {"staged.txt", "unstaged.txt", "both.txt", "gone.txt", "unstaged-gone.txt", "kind.txt",
                        "dir/x", "dir/y", "deep/a/b/c.txt", "same.txt", "link-target.txt"})
    r.write(p, std::string(p) + "\ncontent\n");
  fs::create_symlink("link-target.txt", r.root() / "link");
  r.commit_all("base");

  r.write("staged.txt", "staged\n");
  r.write("both.txt", "first\n");
  r.git({"add", "staged.txt", "both.txt"});
  r.write("both.txt", "second\n");
  r.write("unstaged.txt", "unstaged\n");
  r.git({"rm", "-q", "gone.txt"});
  fs::remove(r.root() / "unstaged-gone.txt");
  r.write("new.txt", "new\n");
  r.git({"add", "new.txt"});
  r.write("ita.txt", "intent\n");
  r.git({"add", "-N", "ita.txt"});
  fs::remove(r.root() / "kind.txt");
  fs::create_symlink("somewhere", r.root() / "kind.txt");
  r.git({"add", "kind.txt"});
  fs::remove_all(r.root() / "dir");
  r.write("dir", "a file now\n");
  fs::remove(r.root() / "link");
  fs::create_symlink("elsewhere", r.root() / "link");
  r.write("same.txt", "same.txt\ncontent\n");

  std::string out = r.git({"status", "--porcelain=v1", "-z", "-uno", "--no-renames"});
  std::set<std::string> want_index, want_work;
  for (std::size_t pos = 0, nul; (nul = out.find('\0', pos)) != std::string::npos; pos = nul + 1) {
    std::string rec = out.substr(pos, nul - pos);
    if (rec[0] != ' ') want_index.insert(rec.substr(3));
    if (rec[1] != ' ') want_work.insert(rec.substr(3));
  }

  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  AnchoredContent content;
  auto index = collect_tree_index_changes(*repo, content, false);
  auto work = collect_index_worktree_changes(*repo, content, false, nullptr);
  ASSERT_TRUE(index.ok() && work.ok());
  std::set<std::string> got_index, got_work;
  // git shows an intent-to-add path in the work-tree column only; the index
  // layer records it, flagged, so that anchors on it are judged as new.
  for (const auto& e : *index)
    if (!e.intent_to_add) got_index.insert(e.path);
  for (const auto& e : *work) got_work.insert(e.path);
  EXPECT_EQ(got_index, want_index);
  EXPECT_EQ(got_work, want_work);

  // Spread over threads (as on large work trees), the probe gives the same
  // entries in the same order.
  auto threaded = collect_index_worktree_changes(*repo, content, false, nullptr, 1);
  ASSERT_TRUE(threaded.ok());
  EXPECT_EQ(*threaded, *work);
}

}  // namespace
}  // namespace resolver::layers
