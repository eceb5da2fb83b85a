#include "git/index_snapshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace git {
namespace {

// `git ls-files -s -z` as "<mode octal> <oid> <stage>\t<path>" lines.
std::vector<std::string> git_listing(testsupport::ScratchRepo& r) {
  std::string out = r.git({"ls-files", "-s", "-z"});
  std::vector<std::string> lines;
  for (std::size_t pos = 0, nul; (nul = out.find('\0', pos)) != std::string::npos; pos = nul + 1)
    lines.push_back(out.substr(pos, nul - pos));
  return lines;
}

std::vector<std::string> our_listing(const IndexSnapshot& snap) {
  std::vector<std::string> lines;
  for (const auto& e : snap.entries())
    lines.push_back(fmt::format("{:06o} {} {}\t{}", e.mode, git::to_hex(e.oid), e.stage, e.path_view()));
  return lines;
}

TEST(IndexSnapshot, ReadsEveryIndexVersionAsGitDoes) {
  testsupport::ScratchRepo r;
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "component/";
  r.write(deep + "long-name.txt", "long\n");
  r.write("dir/one", "1\n");
  r.write("dir/two", "2\n");
  r.merge_conflict("a.txt", "base\n", "main\n", "side\n");
  r.write("later.txt", "later\n");
  r.git({"add", "-N", "later.txt"});
  // Past the 4095 bytes the length in an entry's flags can hold.
  const std::string longest = std::string(4000, 'd') + "/" + std::string(200, 'f');
  r.git({"update-index", "--add", "--cacheinfo", "100644," + r.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40) + "," + longest});
  for (const char* version : {"2", "3", "4"}) {
    r.git({"update-index", "--index-version", version});
    auto repo = git::Repository::open_at(r.root().string());
    ASSERT_TRUE(repo.ok());
    auto snap = IndexSnapshot::read(*repo);
    ASSERT_TRUE(snap.ok()) << snap.error().chain();
    EXPECT_EQ(our_listing(*snap), git_listing(r)) << "version " << version;
    int intent = 0;
    for (const auto& e : snap->entries()) intent += e.intent_to_add;
    EXPECT_EQ(intent, 1) << "version " << version;
  }
}

TEST(IndexSnapshot, DamagedFilesAreErrors) {
  testsupport::ScratchRepo r;
  r.write("a.txt", "a\n");
  r.git({"add", "a.txt"});
  for (const char* version : {"2", "4"}) {
    r.git({"update-index", "--index-version", version});
    const std::string good = r.read(".git/index");
    ASSERT_TRUE(IndexSnapshot::parse(good).ok());
    // Git sizes and copies the path by the length in the entry's flags, not
    // by where its NUL falls: where the two disagree, Git reads another path.
    std::string longer_name = good;
    longer_name[12 + 61] = static_cast<char>(longer_name[12 + 61] + 1);
    for (const std::string& bad : {good.substr(0, 40), std::string("XIRC") + good.substr(4), longer_name}) {
      auto got = IndexSnapshot::parse(bad);
      ASSERT_FALSE(got.ok()) << "version " << version;
      EXPECT_EQ(got.error().chain(), "git: load index: index file is damaged");
    }
  }
}

// HEAD's tree of a directory is taken from the index's cached trees only
// while the handle's parse of the index is the index as it is, and its
// top-level cached tree is HEAD's tree.
TEST(IndexSnapshot, HeadSubtreesComeFromCachedTreesOnlyWhileTheyAreHeads) {
  testsupport::ScratchRepo r;
  r.write("dir/sub/a.txt", "a\n");
  r.write("b.txt", "b\n");
  r.commit_all("init");
  r.git({"read-tree", "HEAD"});
  const auto head_tree = [&](const std::string& dir) {
    return raw_from_hex(r.git({"rev-parse", "HEAD:" + dir}).substr(0, 40));
  };
  auto repo = Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(head_subtree_from_index(*repo, "dir"), std::nullopt) << "no parse on the handle yet";
  ASSERT_TRUE(IndexSnapshot::current(*repo).ok());
  EXPECT_EQ(head_subtree_from_index(*repo, "dir"), head_tree("dir"));
  EXPECT_EQ(head_subtree_from_index(*repo, "dir/sub"), head_tree("dir/sub"));
  EXPECT_EQ(head_subtree_from_index(*repo, "b.txt"), std::nullopt) << "a file has no cached tree";
  EXPECT_EQ(head_subtree_from_index(*repo, ""), std::nullopt) << "the top level is not asked for";
  // Staged: the cached trees on the way are dropped, and the handle's parse
  // is no longer the index.
  r.write("dir/sub/a.txt", "staged\n");
  r.git({"add", "dir/sub/a.txt"});
  ASSERT_TRUE(IndexSnapshot::current(*repo).ok());
  EXPECT_EQ(head_subtree_from_index(*repo, "dir"), std::nullopt);
  // Committed, then HEAD moved back: the index's trees are valid, but not HEAD's.
  r.git({"commit", "-q", "-m", "edit"});
  r.git({"read-tree", "HEAD"});
  r.git({"reset", "-q", "--soft", "HEAD~1"});
  ASSERT_TRUE(IndexSnapshot::current(*repo).ok());
  EXPECT_EQ(head_subtree_from_index(*repo, "dir"), std::nullopt);
  r.git({"reset", "-q", "HEAD@{1}"});
  r.git({"read-tree", "HEAD"});
  ASSERT_TRUE(IndexSnapshot::current(*repo).ok());
  EXPECT_EQ(head_subtree_from_index(*repo, "dir"), head_tree("dir"));
}

}  // namespace
}  // namespace git
