/*
 * Runs the object reads against scratch repositories and takes the expected ids from the git
 * command itself, so the library is checked against git and not against its own answers. Each test
 * writes files, commits them, opens the repository and compares values or error chains. Where an
 * error ends in libgit2's own wording, only its start is compared, through `rfind(prefix, 0) ==
 * 0`. The hand-written commits cover author lines that an ordinary commit would not produce.
 */
#include "git/objects.hpp"

#include <gtest/gtest.h>

#include "git/hash.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

// Git ends its output with a newline, while ids are compared and looked up as exact strings.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(GitObjects, BlobDataAndTextReads) {
  ScratchRepo r;
  // Mixed line ends and no final newline: reading the blob must keep these bytes, while selecting
  // lines must turn each end into a single LF.
  r.write("a.txt", "one\r\ntwo\nthree\nfour\nfive");
  r.write("bin", std::string("\xff\xfe", 2));
  r.write("dir/x", "x\n");
  std::string head = r.commit_all("c");
  auto repo = open(r);
  std::string a = trimmed(r.git({"rev-parse", "HEAD:a.txt"}));
  std::string bin = trimmed(r.git({"rev-parse", "HEAD:bin"}));
  std::string dir = trimmed(r.git({"rev-parse", "HEAD:dir"}));

  EXPECT_EQ(git::blob_data(repo, a).value(), "one\r\ntwo\nthree\nfour\nfive");
  EXPECT_EQ(git::read_git_text(repo, bin).error().chain(),
            "parse error: object not utf-8: invalid utf-8 sequence of 1 bytes from index 0");
  auto tree = git::blob_data(repo, dir);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().kind(), types::ErrorKind::Git);
  EXPECT_EQ(git::blob_data(repo, "xyz").error().chain().rfind("git: invalid oid `xyz`: ", 0), 0u);
  // Forty hex digits parse as an id, so the failure comes from the lookup and not from the parsing
  // as with `xyz`.
  std::string missing(40, '1');
  EXPECT_EQ(git::blob_data(repo, missing).error().chain().rfind("git: find object `" + missing + "`: ", 0), 0u);
  EXPECT_EQ(git::extract_blob_lines(repo, bin, 1, 1).error().chain().rfind("parse error: blob not utf-8: ", 0), 0u);

  struct Case {
    std::uint32_t start, end;
    const char* want;
  };
  // The text has five lines. Start 0 counts as 1 and the CR is dropped; end 9 is clamped to 5 and
  // the last line gains an LF; start 6 with end 5 gives empty text, while 7 with 5 below is an
  // error.
  for (const Case& c : {Case{0, 2, "one\ntwo\n"}, Case{4, 9, "four\nfive\n"}, Case{6, 5, ""}}) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(git::extract_blob_lines(repo, a, c.start, c.end).value(), c.want);
  }
  EXPECT_EQ(git::extract_blob_lines(repo, a, 7, 5).error().chain(), "invalid anchor: start=7 end=5");

  EXPECT_EQ(git::path_blob_at(repo, head, "a.txt").value(), a);
  EXPECT_EQ(git::path_blob_at(repo, head, "dir").value(), dir);
  EXPECT_EQ(git::path_blob_at(repo, head, "nope/x").error().chain(), "path not in tree: nope/x at " + head);
  EXPECT_EQ(git::path_blob_at(repo, head, "a.txt/x").error().kind(), types::ErrorKind::PathNotInTree);
  // Only a hex id is taken here, so even a valid revision name ends as PathNotInTree;
  // `tree_entry_at` does resolve it.
  EXPECT_EQ(git::path_blob_at(repo, "HEAD", "a.txt").error().chain(), "path not in tree: a.txt at HEAD");

  auto entry = git::tree_entry_at(repo, "HEAD", "dir/x").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mode, 0100644u);
  EXPECT_EQ(entry->oid, trimmed(r.git({"rev-parse", "HEAD:dir/x"})));
  EXPECT_EQ(git::tree_entry_at(repo, "HEAD", "dir").value()->mode, 040000u);
  EXPECT_FALSE(git::tree_entry_at(repo, "HEAD", "dir/y").value());
  EXPECT_FALSE(git::tree_entry_at(repo, "no-such-branch", "a.txt").value());
  // A blob's id does resolve, so failing to reach a tree from it is an error, unlike the unknown
  // branch above, which gives none.
  EXPECT_EQ(git::tree_entry_at(repo, a, "x").error().chain().rfind("git: peel `" + a + "` to tree: ", 0), 0u);

  // Hashing the committed bytes gives the blob id git stored.
  EXPECT_EQ(git::to_hex(git::hash_blob(r.read("a.txt")).value()), a);
}

// Many paths looked up in one tree find what a lookup of each path alone
// finds, directories found once serving every path below them.
TEST(GitObjects, TreeEntriesInOneTreeAgreeWithLookupsByPath) {
  ScratchRepo r;
  r.write("a.txt", "a\n");
  r.write("dir/x", "x\n");
  r.write("dir/sub/deep", "d\n");
  r.write("dir/sub/other", "o\n");
  r.write("more/x", "m\n");
  r.commit_all("c");
  auto repo = open(r);
  const std::string tree = trimmed(r.git({"rev-parse", "HEAD^{tree}"}));
  const std::vector<std::string> paths = {
      "a.txt", "dir/x",     "dir/sub/deep", "dir/sub/other", "dir/sub", "dir",
      "dir/",  "dir/y",     "dir/sub/none", "a.txt/x",       "dir//x",  "/a.txt",
      "",      "missing/x", "missing/y",    "dir/x/deeper",  "more/x",  "dir/sub/deep/"};
  auto found = git::tree_entries_in(repo, tree, paths).value();
  ASSERT_EQ(found.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    auto alone = git::tree_entry_at(repo, "HEAD", paths[i]).value();
    EXPECT_EQ(found[i].has_value(), alone.has_value());
    if (found[i] && alone) {
      EXPECT_EQ(found[i]->oid, alone->oid);
      EXPECT_EQ(found[i]->mode, alone->mode);
    }
  }
  // Agreement alone would also hold if both lookups found nothing, so `a.txt`, `dir/sub` and
  // `more/x` must be present.
  EXPECT_TRUE(found[0] && found[4] && found[16]);
  EXPECT_FALSE(git::tree_entries_in(repo, std::string(40, '1'), paths).ok());
}

TEST(GitObjects, TreeEntryThroughAnnotatedTagAndUnbornHead) {
  ScratchRepo r;
  // Opened before the first commit, so HEAD has nothing to resolve to; the same handle must later
  // see the commit and tag that git adds.
  auto repo = open(r);
  EXPECT_FALSE(git::tree_entry_at(repo, "HEAD", "a").value());
  r.write("a", "a\n");
  r.commit_all("c");
  r.git({"tag", "-a", "-m", "t", "v1"});
  EXPECT_TRUE(git::tree_entry_at(repo, "v1", "a").value());
}

// A commit object written by hand, so that the author line can carry any
// time zone.
std::string commit_with(ScratchRepo& r, const std::string& author_time, const std::string& message) {
  std::string tree = trimmed(r.git({"write-tree"}));
  std::string body = "tree " + tree + "\nauthor A <a@x> " + author_time + "\ncommitter A <a@x> 0 +0000\n\n" + message;
  // `--literally` skips git's format checks, which lets offsets such as +2500 through.
  auto res = r.git_result({"hash-object", "-t", "commit", "-w", "--literally", "--stdin"}, body);
  EXPECT_EQ(res.exit_code, 0) << res.err;
  return trimmed(res.out);
}

TEST(GitObjects, CommitMetaDateAndSummary) {
  ScratchRepo r;
  struct Case {
    const char* time;
    const char* message;
    const char* date;
    const char* summary;
  };
  // The offset shifts the time shown: one second before the epoch at -0030 reads 23:29:59. An
  // offset of +2500 is shown as +0000 with the time in UTC, while +1530 is kept.
  const Case cases[] = {
      {"1741075622 +0100", "Fix parser\r\nbody\n", "Tue, 4 Mar 2025 09:07:02 +0100", "Fix parser"},
      {"1738454400 +2500", "no newline", "Sun, 2 Feb 2025 00:00:00 +0000", "no newline"},
      {"1738454400 +1530", "", "Sun, 2 Feb 2025 15:30:00 +1530", ""},
      {"-1 -0030", "a\nb", "Wed, 31 Dec 1969 23:29:59 -0030", "a"},
  };
  auto repo = open(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    auto meta = git::commit_meta(repo, commit_with(r, c.time, c.message)).value();
    EXPECT_EQ(meta.date, c.date);
    EXPECT_EQ(meta.summary, c.summary);
  }
  std::string tree = trimmed(r.git({"write-tree"}));
  EXPECT_EQ(git::commit_meta(repo, tree).error().chain().rfind("git: find commit `" + tree + "`: ", 0), 0u);
  EXPECT_EQ(git::commit_meta(repo, "HEAD").error().chain().rfind("git: invalid oid `HEAD`: ", 0), 0u);
}

}  // namespace
