/*
 * Checks the raw commit and tree parsers on hand-made bytes, then checks ObjectReader against what
 * git prints for a real merge. The first two tests are tables whose rows give the input, the
 * expected result and whether parsing must fail. The last one follows ids from commit to tree to
 * file, comparing each step with rev-parse, and ends with the error texts for objects of the wrong
 * type or not in the repository.
 */
#include "git/object_reader.hpp"

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace {

using git::RawOid;
using testsupport::ScratchRepo;
using namespace std::string_literals;  // tree bytes hold NULs

// Cutting to 40 characters drops the line feed that git prints after an id.
RawOid id(const std::string& hex) { return git::raw_from_hex(hex.substr(0, 40)).value(); }

// The 20 raw bytes of an id, as a tree entry stores them after the NUL.
std::string bin(const std::string& hex) {
  const RawOid raw = id(hex);
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

const std::string A = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
// A well-formed id that the scratch repository does not hold; the last test depends on that for
// its failed lookup.
const std::string B = "0123456789abcdef0123456789abcdef01234567";

TEST(ObjectReader, CommitLinksFromTheHeader) {
  const std::string sig = " <m@e> 1700000000 +0100\n";
  // Rows that must not parse leave the parents and time at their defaults, as the loop skips those
  // checks for them.
  struct Case {
    std::string raw;
    bool parses;
    std::size_t parents = 0;
    std::int64_t time = 0;
  } cases[] = {
      {"tree " + A + "\nauthor A" + sig + "committer C" + sig + "\nroot\n", true, 0, 1700000000},
      {"tree " + A + "\nparent " + B + "\nparent " + A + "\nparent " + B + "\nauthor A" + sig +
           "committer C <m@e> 42 -0500\n\nmerge\n",
       true, 3, 42},
      // Headers Git may put between author and committer; no committer at all.
      {"tree " + A + "\nauthor A" + sig + "encoding latin1\ncommitter C <m@e> 7 +0000\n\n", true, 0, 7},
      {"tree " + A + "\nauthor A" + sig + "\nno committer\n", true, 0, 0},
      {"tree " + A.substr(1) + "\n", false},
      {"tree " + A, false},                                             // no line end
      {"parent " + B + "\ntree " + A + "\n", false},                    // the tree comes first
      {"tree " + A + "\nparent " + B.substr(0, 39) + "x\n", false},     // not hex
      {"", false},
  };
  for (const auto& c : cases) {
    auto links = git::parse_commit_links(c.raw);
    ASSERT_EQ(links.has_value(), c.parses) << c.raw;
    if (!links) continue;
    EXPECT_EQ(links->tree, id(A));
    EXPECT_EQ(links->parents.size(), c.parents);
    EXPECT_EQ(links->time, c.time);
  }
}

TEST(ObjectReader, TreeEntriesByName) {
  // Git would sort a.txt before the directory a, since a directory sorts as if its name ended in a
  // slash. The parser compares each name in turn, so this order works as well. The directory's
  // mode has five digits, as Git writes no leading zero.
  const std::string tree = "100644 .vrel\0"s + bin(A) + "40000 a\0"s + bin(B) + "120000 a.txt\0"s + bin(A);
  struct Case {
    std::string raw, name;
    std::optional<git::RawTreeEntry> found;
    bool corrupt = false;
  } cases[] = {
      {tree, ".vrel", git::RawTreeEntry{id(A), 0100644}},
      {tree, "a", git::RawTreeEntry{id(B), 040000}},
      {tree, "a.txt", git::RawTreeEntry{id(A), 0120000}},
      {tree, "b", std::nullopt},
      {tree, "", std::nullopt},
      {"", "a", std::nullopt},
      // Damage past the entry asked for is not looked at; before it, it is.
      {tree + "100644 z\0short"s, "a", git::RawTreeEntry{id(B), 040000}},
      {tree + "100644 z\0short"s, "z", std::nullopt, true},
      {"10x644 a\0"s + bin(A), "a", std::nullopt, true},
      {"100644 \0"s + bin(A), "a", std::nullopt, true},
  };
  for (const auto& c : cases) {
    bool corrupt = false;
    EXPECT_EQ(git::find_tree_entry(c.raw, c.name, corrupt), c.found) << c.name;
    // A name that is simply absent must leave the flag false; that is what tells a missing entry
    // from a damaged tree.
    EXPECT_EQ(corrupt, c.corrupt) << c.name;
  }
}

// The links read straight from the object database are the ones Git shows.
TEST(ObjectReader, AgreesWithGit) {
  // The two branches add different files, so the merge is clean and HEAD has two parents.
  ScratchRepo r;
  r.write("d/f.txt", "one\n");
  r.commit_all("first");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("d/g.txt", "side\n");
  r.commit_all("side");
  r.git({"checkout", "-q", "main"});
  r.write("e.txt", "main\n");
  r.commit_all("main");
  r.git({"merge", "-q", "--no-edit", "side"});
  auto repo = testsupport::open_handle(r);
  auto reader = git::ObjectReader::open(repo).value();

  const std::string head = r.head();
  auto links = reader.commit_links(id(head)).value();
  EXPECT_EQ(links.tree, id(r.git({"rev-parse", "HEAD^{tree}"})));
  ASSERT_EQ(links.parents.size(), 2u);
  // The order is part of the contract: the first parent is the branch merged into, the second the
  // one merged in.
  EXPECT_EQ(links.parents[0], id(r.git({"rev-parse", "HEAD^1"})));
  EXPECT_EQ(links.parents[1], id(r.git({"rev-parse", "HEAD^2"})));
  // The conversion stops at the line feed after the number.
  EXPECT_EQ(links.time, std::stoll(r.git({"log", "-1", "--format=%ct"})));

  auto d = reader.tree_entry(links.tree, "d").value();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->mode, 040000u);
  EXPECT_EQ(d->id, id(r.git({"rev-parse", "HEAD:d"})));
  // A lookup covers one path component, so d/g.txt takes two: the entry for d gives the id of the
  // tree to search for g.txt.
  auto g = reader.tree_entry(d->id, "g.txt").value();
  ASSERT_TRUE(g);
  EXPECT_TRUE(git::is_file_mode(g->mode));
  EXPECT_EQ(g->id, id(r.git({"rev-parse", "HEAD:d/g.txt"})));
  // Taking the value first shows the lookup succeeded; the empty optional inside means the name is
  // absent.
  EXPECT_FALSE(reader.tree_entry(links.tree, "nope").value());

  // A tree is no commit and a commit no tree; a missing object is named.
  EXPECT_EQ(reader.commit_links(links.tree).error().chain(),
            "git: find commit " + git::to_hex(links.tree) + ": object is a tree");
  EXPECT_EQ(reader.tree_entry(id(head), "d").error().chain(), "git: find tree " + head.substr(0, 40) + ": object is a commit");
  // The library's own wording follows the id, so just the prefix is compared.
  EXPECT_EQ(reader.commit_links(id(B)).error().chain().rfind("git: find commit " + B + ": ", 0), 0u);
}

}  // namespace
