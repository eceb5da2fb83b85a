#include "git/tree_diff.hpp"

#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

std::string tree_of(ScratchRepo& r, const std::string& rev) {
  std::string id = r.git({"rev-parse", rev + "^{tree}"});
  id.pop_back();
  return id;
}

// What `git diff-tree -r --no-renames` says of two trees: one line per
// changed path with its old and new modes (0 on the side without it).
std::string git_says(ScratchRepo& r, const std::string& from, const std::string& to) {
  std::istringstream raw(r.git({"diff-tree", "-r", "--no-renames", from, to}));
  std::string out, line;
  while (std::getline(raw, line)) {
    // ":100644 100755 <old> <new> M\t<path>"
    const std::size_t tab = line.find('\t');
    std::istringstream fields(line.substr(1, tab - 1));
    std::string old_mode, new_mode;
    fields >> old_mode >> new_mode;
    out += fmt::format("{} {:o} {:o}\n", line.substr(tab + 1), std::stoul(old_mode, nullptr, 8),
                       std::stoul(new_mode, nullptr, 8));
  }
  return out;
}

std::string we_say(const git::Repository& repo, const std::string& from, const std::string& to) {
  auto changes = git::tree_changes(repo, from, to);
  EXPECT_TRUE(changes.ok()) << (changes.ok() ? "" : changes.error().chain());
  std::string out;
  if (changes.ok())
    for (const auto& c : *changes) out += fmt::format("{} {:o} {:o}\n", c.path, c.old_mode, c.new_mode);
  return out;
}

// Every kind of change between two trees, each compared with what Git
// itself lists: edits deep down beside equal subtrees, additions and
// deletions of whole directories, a mode change, a file become a link or a
// submodule, a file become a directory and back, and names that Git's tree
// order puts apart from plain byte order ("a.b" and "a-b" beside the
// directory "a").
TEST(TreeChanges, ListsWhatGitDiffTreeLists) {
  ScratchRepo r;
  for (const char* p : {"a.b", "a-b", "a/x", "a/y/z", "a/y.t", "ab", "b/c/d/e", "keep/deep/f", "m", "l", "s", "z"})
    r.write(p, std::string(p) + "\n");
  r.commit_all("before");
  const std::string before = tree_of(r, "HEAD");

  r.write("a/y/z", "edited\n");
  r.write("a-b", "edited\n");
  r.git({"rm", "-q", "-r", "b"});
  r.write("new/dir/file", "new\n");
  r.git({"update-index", "--add", "--chmod=+x", "m"});
  r.git({"rm", "-q", "l", "s", "z"});
  const std::string target = r.git_result({"hash-object", "-w", "--stdin"}, "a.b").out.substr(0, 40);
  r.git({"update-index", "--add", "--cacheinfo", "120000," + target + ",l"});
  r.git({"update-index", "--add", "--cacheinfo", "160000,1111111111111111111111111111111111111111,s"});
  r.write("z/inside", "z is a directory now\n");
  r.git({"add", "a", "a-b", "new", "z"});
  std::string after = r.git({"write-tree"});
  after.pop_back();

  auto repo = testsupport::open_handle(r);
  for (const auto& [from, to] : {std::pair{before, after}, std::pair{after, before}}) {
    SCOPED_TRACE(from + " -> " + to);
    EXPECT_EQ(we_say(repo, from, to), git_says(r, from, to));
  }
  EXPECT_EQ(we_say(repo, before, before), "");
  EXPECT_FALSE(git::tree_changes(repo, before, "not-a-tree").ok());
}

}  // namespace
