/*
 * Checks the parser on literal records and the probe, the index trailer and the conflicted paths
 * on scratch repositories that Git commands build. Repository tests first bring files and index
 * into the wanted state, then open the repository and compare the returned value or the text of
 * the error chain. That order matters, because the functions report what is on disk when they are
 * called.
 */
#include "resolver/layers/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "env.hpp"
#include "git/repository.hpp"
#include "scratch.hpp"

namespace resolver::layers {
namespace {

using namespace std::string_literals;

// One input of the parser and the fields it must give. `out` is a std::string because the records
// hold NUL bytes, at which a plain C string would end.
struct ParseCase {
  const char* name;
  std::string out;
  LayerStatus want;
};

TEST(StatusParse, RecordsAreClassified) {
  // The braces of `want` follow the field order of LayerStatus: work-tree paths, index, conflict,
  // unreliable, only_moves; fields left out are false. In a record the first letter is the index
  // column and the second the work-tree column, so "AM a.txt" sets both. A rename is followed by
  // its origin as a bare path: in "R  new.txt\0old.txt\0 M z\0" the parser has to step over
  // `old.txt` to find ` M z` as the next record.
  std::vector<ParseCase> cases = {
      {"clean", "", {}},
      {"worktree edit", " M a.txt\0"s, {{"a.txt"}, false, false, false}},
      {"staged edit", "M  a.txt\0"s, {{}, true, false, false}},
      {"staged and unstaged", "AM a.txt\0"s, {{"a.txt"}, true, false, false}},
      {"added then deleted is no conflict", "AD a.txt\0"s, {{"a.txt"}, true, false, false}},
      {"unmerged pairs", "UU a\0AU b\0DU c\0UD d\0UA e\0AA f\0DD g\0"s, {{}, false, true, false}},
      {"rename skips its origin", "R  new.txt\0old.txt\0 M z\0"s, {{"z"}, true, false, true, true}},
      {"rename with edit keeps destination", "RM new.txt\0old.txt\0"s, {{"new.txt"}, true, false, true, true}},
      {"rename in the work tree names its origin",
       " R new.txt\0old.txt\0"s,
       {{"new.txt", "old.txt"}, false, false, true, true}},
      {"copy in the index", "C  copy.txt\0a.txt\0"s, {{}, true, false, true, true}},
      {"rename before a bad record", "R  new.txt\0old.txt\0MMxa\0"s, {{}, true, false, true, false}},
      {"rename ending the output", "RM new.txt\0"s, {{}, false, false, true}},
      {"rename with unterminated origin", "RM new.txt\0old"s, {{}, false, false, true}},
      {"unterminated tail", " M a\0 M b"s, {{"a"}, false, false, true}},
      {"empty record", " M a\0\0 M b\0"s, {{"a", "b"}, false, false, false}},
      {"bad separator goes on", "MMxa\0 M b\0"s, {{"b"}, false, false, true}},
      {"record without path", "M \0 M b\0"s, {{"b"}, false, false, true}},
      {"invalid utf-8", " M a\xff.txt\0"s, {{"a\xEF\xBF\xBD.txt"}, false, false, false}},
  };
  // The comparison covers all five fields, so a flag set without need fails a case just as a lost
  // one does.
  for (const auto& c : cases) EXPECT_EQ(parse_status_output(c.out), c.want) << c.name;
}

TEST(StatusProbe, ReadsRealRepository) {
  testsupport::ScratchRepo r;
  r.write("a.txt", "a\n");
  r.write("b.txt", "b\n");
  r.commit_all("init");
  r.write("a.txt", "a2\n");
  r.write("b.txt", "b2\n");
  // Once staged, b.txt equals its index entry again, so it counts for the index only and must not
  // appear among the work-tree paths.
  r.git({"add", "b.txt"});
  r.write("untracked.txt", "u\n");
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  auto st = read_layer_status(*repo);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  // The untracked file is absent since the probe runs Git with `-uno`.
  EXPECT_EQ(*st, (LayerStatus{{"a.txt"}, true, false, false}));
}

// Without an index file `git status` lists every HEAD file as deleted and
// compares no work-tree file at all: its answer vouches for nothing.
TEST(StatusProbe, NoIndexFileIsUnreliable) {
  testsupport::ScratchRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("init");
  // Removed only after the commit, so that HEAD still names a.txt while nothing is left to compare
  // the work tree with.
  std::filesystem::remove(r.root() / ".git" / "index");
  r.write("a.txt", "edited\n");
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  auto st = read_layer_status(*repo);
  ASSERT_TRUE(st.ok()) << st.error().chain();
  EXPECT_TRUE(st->unreliable);
  // With `only_moves` set a caller could still use the other fields, which say nothing here.
  EXPECT_FALSE(st->only_moves);
  // The probe only looks: it must not leave an index behind.
  EXPECT_FALSE(std::filesystem::exists(r.root() / ".git" / "index"));
}

TEST(StatusProbe, FailingGitStatusIsAnError) {
  testsupport::ScratchRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("init");
  // Git refuses an index without its `DIRC` signature and exits with a failure, which has to come
  // back as an error and not as a clean tree.
  testsupport::write_file(r.root() / ".git" / "index", "not an index at all, but longer than twenty bytes");
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  auto st = read_layer_status(*repo);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain(), "git: git status failed");
}

TEST(StatusProbe, BareRepositoryIsRefused) {
  testsupport::ScratchRepo r({"--bare"});
  // Opening a bare repository succeeds; it is the probe that refuses it, for want of a work tree.
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  auto st = read_layer_status(*repo);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain(), "git: bare repositories are not supported");
}

// A work tree the check finds clean is not shown to Git at all; one it
// cannot vouch for still is. The `git` on PATH here fails whatever it is asked.
TEST(StatusProbe, AsksGitOnlyWhereTheIndexCannotTell) {
  testsupport::ScratchRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("init");
  // The index written a second after the file was last modified, with its
  // cached trees.
  std::filesystem::last_write_time(r.root() / "a.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
  // `read-tree` writes entries without the cached file times, so the refresh has to come after it;
  // in the other order the times would be lost again and the check could vouch for nothing.
  r.git({"read-tree", "HEAD"});
  r.git({"update-index", "-q", "--refresh"});
  testsupport::TempDir bin;
  testsupport::write_file(bin.path() / "git", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(bin.path() / "git", std::filesystem::perms::owner_all);
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  {
    // Replaces PATH for this block only, after the setup above has run with the real Git. If the
    // probe started `git` here, the script's exit 3 would turn the answer into an error.
    testsupport::ScopedEnv path("PATH", bin.path().string());
    auto clean = read_layer_status(*repo);
    ASSERT_TRUE(clean.ok()) << clean.error().chain();
    EXPECT_EQ(*clean, LayerStatus{});
    // A file of another size Git reports modified unread.
    r.write("a.txt", "longer\n");
    // The staged content has 2 bytes and the new one 7, so the size alone proves the change.
    auto resized = read_layer_status(*repo);
    ASSERT_TRUE(resized.ok()) << resized.error().chain();
    EXPECT_EQ(resized->worktree_dirty, std::set<std::string>{"a.txt"});
    EXPECT_FALSE(resized->index_dirty || resized->conflict || resized->unreliable);
  }
  // One of the same size only Git can judge.
  r.write("a.txt", "A\n");
  // The file has 2 bytes again, as staged, but a newer time, so neither tells whether the content
  // changed. Git is started, and its failure shows that it was asked.
  testsupport::ScopedEnv path("PATH", bin.path().string());
  auto dirty = read_layer_status(*repo);
  ASSERT_FALSE(dirty.ok());
  EXPECT_EQ(dirty.error().chain(), "git: git status failed");
}

TEST(IndexTrailer, LastTwentyBytes) {
  // Exactly twenty bytes is the shortest input accepted: the trailer is then the whole string, and
  // its last byte is the `y`. One byte fewer is an error.
  std::string twenty(20, 'x');
  twenty[19] = 'y';
  auto sum = index_trailer_of(twenty);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ((*sum)[19], 'y');
  auto shorter = index_trailer_of(std::string(19, 'x'));
  ASSERT_FALSE(shorter.ok());
  EXPECT_EQ(shorter.error().chain(), "git: index too short for trailer");
}

TEST(IndexTrailer, ChangesWithTheIndexAndFailsWithoutIt) {
  testsupport::ScratchRepo r;
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  // A new repository has no index file until something is first added to it.
  auto missing = read_index_trailer(*repo);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(types::ErrorKind::Io));
  r.write("a.txt", "a\n");
  r.git({"add", "a.txt"});
  auto first = read_index_trailer(*repo);
  ASSERT_TRUE(first.ok());
  r.write("b.txt", "b\n");
  r.git({"add", "b.txt"});
  auto second = read_index_trailer(*repo);
  ASSERT_TRUE(second.ok());
  // The trailer is a checksum over the rest of the index, so a second entry changes it.
  EXPECT_NE(*first, *second);
}

TEST(ConflictedPaths, EachUnmergedPathOnce) {
  testsupport::ScratchRepo r;
  r.write("b.txt", "same\n");
  // The merge leaves a.txt in the index at stages 1, 2 and 3. These three entries must give one
  // path, while b.txt, the same on both sides, stays at stage 0 and is left out.
  r.merge_conflict("a.txt", "base\n", "main\n", "side\n");
  auto repo = git::Repository::open_at(r.root().string());
  ASSERT_TRUE(repo.ok());
  auto paths = read_conflicted_paths(*repo);
  ASSERT_TRUE(paths.ok()) << paths.error().chain();
  EXPECT_EQ(*paths, std::set<std::string>{"a.txt"});
  auto st = read_layer_status(*repo);
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->conflict);
  // An unmerged path sets the flag alone and is not listed as a work-tree change.
  EXPECT_TRUE(st->worktree_dirty.empty());
}

}  // namespace
}  // namespace resolver::layers
