/*
 * Checks a reader of Git commit-graph files against Git itself: the hash and path keys on their
 * own, then whole graph files that Git writes for generated histories. The fixture builds a
 * repository with fast-import, Git writes the graph, and the reader's answers are compared with
 * what git log reports. Filter answers are one-sided: a "no" about a changed path is a failure,
 * while a "maybe" about an unchanged one is only counted. The history must exist before the graph
 * is written, and the graph before the reader opens it. Histories and damage come from fixed
 * seeds, so a failing run can be repeated.
 */
#include <git2.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "git/repository.hpp"
#include "resolver/bloom/commit_graph.hpp"
#include "resolver/bloom/murmur3.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace {

using namespace resolver::bloom;
namespace fs = std::filesystem;
using testsupport::ScratchRepo;

TEST(Murmur3, PublishedVectors) {
  struct Case {
    // A std::string carries its length, so the input of four NUL bytes stays four bytes long
    // instead of ending at the first.
    std::string bytes;
    std::uint32_t seed;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xffffffff, 0x81F16F39},
      {"\xff\xff\xff\xff", 0, 0x76293B50},  // bytes above 0x7f count as 128..255
      {"\x21\x43\x65\x87", 0, 0xF55B516B},
      {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
      {"\x21\x43\x65", 0, 0x7E4A8634},  // tails of 3, 2 and 1 bytes
      {"\x21\x43", 0, 0xA0F7B07A},
      {"\x21", 0, 0x72661CF4},
      {std::string(4, '\0'), 0, 0x2362F9DE},
      {"aaaa", 0x9747b28c, 0x5A97808A},
      {"Hello world!", 0, 0x627b0c2c},
      {"The quick brown fox jumps over the lazy dog", 0, 0x2e4ff723},
  };
  for (const auto& c : cases)
    EXPECT_EQ(murmur3_32_seeded(c.bytes, c.seed), c.hash) << testing::PrintToString(c.bytes) << " seed " << c.seed;
}

TEST(PathKeys, ThePathThenEachLeadingDirectory) {
  // Only h1 is compared, which is enough to tell which string each key was made from and in what
  // order.
  auto hashes = [](const PathKeys& k) {
    std::vector<std::uint32_t> h;
    for (const auto& key : k.keys) h.push_back(key.h1);
    return h;
  };
  // The search for slashes runs from the right: the one at index 4 gives "a/bc", the one at index
  // 1 gives "a", and the whole path comes first.
  EXPECT_EQ(hashes(path_keys("a/bc/d.txt")),
            (std::vector<std::uint32_t>{hash_path("a/bc/d.txt").h1, hash_path("a/bc").h1, hash_path("a").h1}));
  EXPECT_EQ(hashes(path_keys("README")), (std::vector<std::uint32_t>{hash_path("README").h1}));
  // Key 0 is the whole path and key 1 its directory; the two bytes of the accented letter lie in
  // the directory, so both keys are marked.
  EXPECT_TRUE(path_keys("caf\xc3\xa9/x").keys[0].high_byte);
  EXPECT_TRUE(path_keys("caf\xc3\xa9/x").keys[1].high_byte);
  EXPECT_FALSE(path_keys("src/caf\xc3\xa9").keys[1].high_byte);  // "src" still rules the file out
}

// Paths of the fixture history: nested directories, lengths that are and are
// not multiples of four, and one path with bytes above 0x7f.
std::vector<std::string> fixture_paths() {
  std::vector<std::string> paths = {"caf\xc3\xa9/menu.txt", "README", "a", "src/main.c", "src/deep/er/x.h"};
  // Indexes divisible by 3 go to doc/sub, the rest to lib: f3 is doc/sub/f3.txt and f4 is
  // lib/f4.txt. With the five above this makes 50 paths, 49 of them plain ASCII.
  for (int i = 0; i < 45; ++i) paths.push_back(fmt::format("{}/f{}.txt", i % 3 ? "lib" : "doc/sub", i));
  return paths;
}

// A linear history written with fast-import: each commit changes one to three
// paths (and now and then deletes one).
std::string history_stream(const std::vector<std::string>& paths, int commits, int first_mark = 1,
                           const std::string& from = "") {
  std::string s;
  // The seed depends on first_mark, so a second batch of commits draws other paths than the first,
  // yet the same call gives the same stream each time.
  std::uint32_t rnd = 12345u + first_mark;
  // The comma makes the lambda return the second expression, a number from 0 to 32767. It uses the
  // upper bits because the low bits of such a generator repeat after a few draws.
  auto next = [&] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 16) & 0x7fff; };
  for (int c = 0; c < commits; ++c) {
    // The mark also sets the commit time and the file contents, so commits of a batch have rising
    // times and each write stores a new blob.
    const int mark = first_mark + c;
    s += fmt::format("commit refs/heads/main\nmark :{}\ncommitter T <t@e> {} +0000\ndata 2\nc\n", mark,
                     1700000000 + mark);
    // Only the first commit names its parent; the later ones follow the branch tip within the same
    // stream.
    if (c == 0 && !from.empty()) s += fmt::format("from {}\n", from);
    const int n = 1 + next() % 3;
    for (int k = 0; k < n; ++k) {
      const auto& p = paths[next() % paths.size()];
      // Deletions start with the fifth commit, once some files exist. The path may be absent at
      // that point, so a commit can end up changing nothing. In the write below, the data length
      // counts the newline: mark 12 gives "data 3".
      if (c > 3 && next() % 9 == 0) s += fmt::format("D {}\n", p);
      else s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", p, std::to_string(mark).size() + 1, mark);
    }
  }
  return s;
}

// What each commit changed against its first parent, as Git's filters record it.
std::map<std::string, std::set<std::string>> changed_paths(ScratchRepo& repo) {
  std::map<std::string, std::set<std::string>> out;
  // With -z the names are raw bytes ended by NUL, so the high-byte path is not quoted, and
  // --no-renames lists both the old and the new name of a moved file. The byte 1 before each id
  // marks where a record starts.
  const std::string log = repo.git({"log", "-z", "--name-only", "--no-renames", "--format=%x01%H", "main"});
  for (std::size_t at = log.find('\x01'); at != std::string::npos;) {
    const std::size_t next = log.find('\x01', at + 1);
    const std::string rec = log.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    const std::string id = rec.substr(0, 40);
    // The entry is made before any name is read, so a commit without changes is still in the map,
    // with an empty set.
    auto& names = out[id];
    std::size_t p = rec.find('\n');
    // Names start after the record's first newline, and each later one after the NUL that ended
    // the name before. An empty name or a missing NUL ends the record.
    while (p != std::string::npos && p + 1 < rec.size()) {
      const std::size_t e = rec.find('\0', p + 1);
      if (e == std::string::npos || e == p + 1) break;
      names.insert(rec.substr(p + 1, e - p - 1));
      p = e;
    }
    at = next;
  }
  return out;
}

// Turns 40 hex digits into the 20 raw bytes that commit_position takes as a fixed-size span.
std::array<std::uint8_t, 20> raw_id(const std::string& hex) {
  git_oid oid;
  EXPECT_EQ(git_oid_fromstr(&oid, hex.c_str()), 0);
  std::array<std::uint8_t, 20> id{};
  std::copy(std::begin(oid.id), std::end(oid.id), id.begin());
  return id;
}

bool has_high_byte(const std::string& p) {
  // Where char is signed, a byte such as 0xc3 is negative and would not compare as 0x80 or more
  // without the cast.
  for (char c : p)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The last three counts are of pairs of a commit and a path, not of commits.
struct Verdicts {
  int in_file = 0;
  int unchanged = 0;
  int ruled_out = 0;
  int keys_ruled_out = 0;  // with the leading directories asked too
};

// The reader may never rule out a path a commit changed; returns how often it
// ruled out unchanged ASCII paths.
Verdicts check_filters(const CommitGraphBloom& g, const std::map<std::string, std::set<std::string>>& changes) {
  Verdicts v;
  const auto paths = fixture_paths();
  for (const auto& [commit, changed] : changes) {
    auto pos = g.commit_position(raw_id(commit));
    // A commit the graph does not hold is no failure here; callers compare in_file with the number
    // they expect.
    if (!pos) continue;
    ++v.in_file;
    for (const auto& p : paths) {
      const bool maybe = g.maybe_contains(*pos, p);
      const bool keys_maybe = g.maybe_contains(*pos, path_keys(p));
      // The path itself is the first of its keys, so asking about all keys can only be stricter:
      // when the path alone is ruled out, the keys must be too.
      EXPECT_TRUE(maybe || !keys_maybe) << p;
      // This test comes first so that a changed high-byte path is held to both answers and stays
      // out of the counts.
      if (changed.count(p)) {
        EXPECT_TRUE(keys_maybe) << commit << " changed " << p;
        EXPECT_TRUE(maybe) << commit << " changed " << p;
      } else if (has_high_byte(p)) {
        EXPECT_TRUE(maybe) << "high-byte path " << p;
      } else {
        ++v.unchanged, v.ruled_out += !maybe, v.keys_ruled_out += !keys_maybe;
      }
    }
    // Asks again with the names as the log gives them, which would also cover a changed path
    // outside the fixture list.
    for (const auto& p : changed) EXPECT_TRUE(g.maybe_contains(*pos, p)) << commit << " changed " << p;
  }
  return v;
}

class BloomFixture : public ::testing::Test {
 protected:
  void make_history(int commits) {
    repo_.git_result({"fast-import", "--quiet"}, history_stream(fixture_paths(), commits));
    // fast-import writes objects and moves the ref but leaves the index and work tree alone. The
    // checkout must follow it, since main does not exist before.
    repo_.git({"checkout", "-q", "main"});
  }
  void add_commits(int commits, int first_mark) {
    // The cut to 40 characters drops the newline after the id, which would otherwise end up in the
    // "from" line.
    const std::string tip = repo_.git({"rev-parse", "main"}).substr(0, 40);
    repo_.git_result({"fast-import", "--quiet", "--force"}, history_stream(fixture_paths(), commits, first_mark, tip));
  }
  git::Repository open_repo() { return testsupport::open_handle(repo_); }
  fs::path info() const { return repo_.root() / ".git/objects/info"; }

  ScratchRepo repo_;
};

TEST_F(BloomFixture, SingleFileNeverRulesOutAChangedPath) {
  make_history(60);
  repo_.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  auto g = CommitGraphBloom::open(open_repo());
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->num_commits(), 60u);
  EXPECT_EQ(g->num_hashes(), 7u);
  auto v = check_filters(*g, changed_paths(repo_));
  EXPECT_EQ(v.in_file, 60);
  // Beside a single file, a chain is not looked at.
  fs::create_directories(info() / "commit-graphs");
  // No graph file is written for the layer named here, so the open below can succeed only if the
  // single file is chosen first.
  testsupport::write_file(info() / "commit-graphs/commit-graph-chain", "0000000000000000000000000000000000000000\n");
  EXPECT_TRUE(CommitGraphBloom::open(open_repo()));
  // A Bloom filter may answer maybe for an unchanged path, so a tenth is allowed. 60 commits times
  // 49 ASCII paths make 2940 pairs, less the changed ones.
  EXPECT_GT(v.ruled_out, v.unchanged * 9 / 10) << v.ruled_out << " of " << v.unchanged;
  // Being strictly greater needs at least one pair where the path's own bits are all set by chance
  // but a leading directory's are not.
  EXPECT_GT(v.keys_ruled_out, v.ruled_out);
}

TEST_F(BloomFixture, ChainReadsItsBaseLayerOnly) {
  make_history(40);
  repo_.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split"});
  add_commits(5, 100);
  // no-merge keeps the 40-commit layer as it is and puts the five new commits in a layer above it;
  // a merge would move the base that the counts below rely on.
  repo_.git({"commit-graph", "write", "--reachable", "--changed-paths", "--split=no-merge"});
  // A single file would be preferred to the chain, and the test would then not reach the chain at
  // all.
  ASSERT_FALSE(fs::exists(info() / "commit-graph"));
  // Each layer is a line of 40 hex digits and a newline: 2 * 41 = 82.
  ASSERT_EQ(testsupport::read_file(info() / "commit-graphs/commit-graph-chain").size(), 82u);  // two layers

  auto g = CommitGraphBloom::open(open_repo());
  ASSERT_TRUE(g) << g.error();
  auto changes = changed_paths(repo_);
  ASSERT_EQ(changes.size(), 45u);
  auto v = check_filters(*g, changes);
  EXPECT_EQ(v.in_file, 40);  // the five newer commits live in the top layer
  EXPECT_GT(v.ruled_out, v.unchanged * 9 / 10);
}

TEST_F(BloomFixture, NoUsableGraphFailsTheOpen) {
  make_history(6);
  struct Case {
    std::vector<std::string> write;  // empty: no graph at all
    std::string message;
  };
  const Case cases[] = {
      {{}, "Commit graph not found at "},
      {{"commit-graph", "write", "--reachable"}, "Commit graph missing BIDX chunk."},
  };
  for (const auto& c : cases) {
    // Removing the whole directory keeps a graph from an earlier case from being found in this
    // one.
    fs::remove_all(info());
    if (!c.write.empty()) repo_.git(c.write);
    auto g = CommitGraphBloom::open(open_repo());
    ASSERT_FALSE(g);
    EXPECT_NE(g.error().find(c.message), std::string::npos) << g.error();
    // The slot drops the message: whatever made the open fail, callers just see that there are no
    // filters.
    EXPECT_TRUE(std::holds_alternative<BloomNoFilters>(open_bloom_slot(open_repo())));
  }
  // An empty chain file.
  fs::remove_all(info());
  fs::create_directories(info() / "commit-graphs");
  testsupport::write_file(info() / "commit-graphs/commit-graph-chain", "");
  auto g = CommitGraphBloom::open(open_repo());
  ASSERT_FALSE(g);
  // The empty file has to be caught before its first line is used as a layer id, or the error
  // would be about a graph file with no id in its name.
  EXPECT_NE(g.error().find("Empty commit-graph chain file at "), std::string::npos);
}

// Read for its commits, the file gives each commit's tree, parents (an
// octopus merge's through the edge list) and commit time as Git records
// them, with or without filters.
TEST_F(BloomFixture, CommitRecordsAreGits) {
  make_history(12);
  for (const char* branch : {"a", "b", "c"}) {
    // Branching three commits back leaves main's tip out of each branch, so the merge below cannot
    // fast-forward and gets four parents: main, a, b and c.
    repo_.git({"checkout", "-q", "-b", branch, "main~3"});
    repo_.write(std::string(branch) + ".txt", branch);
    repo_.commit_all(branch);
  }
  repo_.git({"checkout", "-q", "main"});
  repo_.git({"merge", "-q", "--no-edit", "a", "b", "c"});
  for (bool filters : {false, true}) {
    SCOPED_TRACE(filters);
    fs::remove_all(info());
    if (filters) repo_.git({"commit-graph", "write", "--reachable", "--changed-paths"});
    else repo_.git({"commit-graph", "write", "--reachable"});
    auto g = CommitGraphBloom::open(open_repo(), resolver::bloom::GraphNeeds::CommitData);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->has_filters(), filters);
    // Without a stated need the open asks for filters, so the same file that serves for commit
    // data is refused when it has none.
    EXPECT_EQ(CommitGraphBloom::open(open_repo()).ok(), filters);
    const std::string log = repo_.git({"log", "--all", "--format=%H %T %ct %P"});
    std::size_t octopus = 0, lines = 0;
    // The step relies on each line, the last included, ending in a newline: find + 1 then reaches
    // log.size() and ends the loop.
    for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1, ++lines) {
      std::istringstream line(log.substr(at, log.find('\n', at) - at));
      std::string id, tree;
      std::int64_t time = 0;
      line >> id >> tree >> time;
      std::vector<std::string> parents;
      for (std::string p; line >> p;) parents.push_back(p);
      auto pos = g->commit_position(raw_id(id));
      ASSERT_TRUE(pos);
      EXPECT_EQ(fmt::format("{:02x}", fmt::join(*g->id_at(*pos), "")), id);
      auto c = g->commit_at(*pos);
      ASSERT_TRUE(c);
      EXPECT_EQ(fmt::format("{:02x}", fmt::join(c->tree, "")), tree);
      EXPECT_EQ(c->time, time);
      std::vector<std::uint32_t> positions(c->parents, c->parents + c->parent_count);
      // The record holds at most two parents, for the merge main and a; this call appends b and c
      // from the edge list. For other commits it adds nothing and returns true.
      ASSERT_TRUE(g->extra_parents(*c, positions));
      std::vector<std::string> got;
      for (std::uint32_t p : positions) got.push_back(fmt::format("{:02x}", fmt::join(*g->id_at(p), "")));
      // Comparing the lists as they stand checks the order of the parents as well as their ids.
      EXPECT_EQ(got, parents) << id;
      octopus += parents.size() > 2;
    }
    // 12 commits of history, one on each of three branches, and the merge.
    EXPECT_EQ(lines, 16u);
    EXPECT_EQ(octopus, 1u);
    // Positions run from 0 to the count less one, so the count itself is the first that must give
    // nothing.
    EXPECT_FALSE(g->commit_at(g->num_commits()));
  }
}

// Offset of a chunk in a graph file, by the table at offset 8.
std::size_t chunk_offset(const std::string& file, const char* id) {
  // A table entry is a 4-byte id and an 8-byte big-endian offset, so the first entry's offset
  // starts at byte 12. The scan does not stop at the terminating entry, so the file must be intact
  // and hold the chunk.
  for (std::size_t at = 8; at + 12 <= file.size(); at += 12) {
    if (file.compare(at, 4, id, 4) == 0) {
      std::size_t off = 0;
      for (int i = 0; i < 8; ++i) off = off << 8 | static_cast<unsigned char>(file[at + 4 + i]);
      return off;
    }
  }
  ADD_FAILURE() << "no chunk " << id;
  return 0;
}

TEST_F(BloomFixture, DamagedFilesFailTheOpenOrAnswerMaybe) {
  make_history(30);
  repo_.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  const std::string good = testsupport::read_file(info() / "commit-graph");
  const auto changes = changed_paths(repo_);
  const std::size_t bidx = chunk_offset(good, "BIDX");
  const std::size_t bdat = chunk_offset(good, "BDAT");
  const std::size_t oidf = chunk_offset(good, "OIDF");

  // One way to spoil a good file and the outcome it must have; the edits capture the chunk offsets
  // found above.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* open_error;  // nullptr: opens, and every probe answers maybe...
    bool finds_no_commit = false;  // ...or no commit is found at all
  };
  // Byte 14 is the third of the first chunk offset's eight, so 0x7f there puts the chunk far
  // beyond the file. The filter index has 30 entries of 4 bytes, each the end of a filter: all
  // zero makes filters empty, all 0xff puts the first one's end past the data. The 32-byte case
  // adds 12 bytes because the trailing checksum is then taken as 32 bytes instead of 20, and the
  // chunks must still end before it.
  const Case cases[] = {
      {"signature", [](std::string& f) { f[0] = 'X'; }, "Invalid commit-graph signature at "},
      {"tiny file", [](std::string& f) { f.resize(6); }, "Failed to parse commit-graph chunk index"},
      {"filter hash version 2", [&](std::string& f) { f[bdat + 3] = 2; },
       "Unsupported Bloom filter hash version 2 at "},
      {"graph hash version 3", [](std::string& f) { f[5] = 3; }, "Unsupported commit-graph hash version 3 at "},
      {"chunk offset past the end", [](std::string& f) { f[8 + 4 + 2] = '\x7f'; },
       "Failed to parse commit-graph chunk index"},
      {"absurd hash count", [&](std::string& f) { f.replace(bdat + 4, 4, std::string(4, '\xff')); }, nullptr},
      {"no hashes", [&](std::string& f) { f.replace(bdat + 4, 4, std::string(4, '\0')); }, nullptr},
      {"filter ends past the data", [&](std::string& f) { f.replace(bidx, 4 * 30, std::string(4 * 30, '\xff')); },
       nullptr},
      {"empty filters", [&](std::string& f) { f.replace(bidx, 4 * 30, std::string(4 * 30, '\0')); }, nullptr},
      {"fan-out past the ids", [&](std::string& f) { f.replace(oidf, 1024, std::string(1024, '\xff')); }, nullptr,
       true},
      {"32-byte ids", [](std::string& f) { f[5] = 2, f.append(12, '\0'); }, nullptr, true},
  };
  const fs::path file = repo_.root() / "damaged.graph";
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    testsupport::write_file(file, bytes);
    auto g = CommitGraphBloom::open_file(file.string());
    if (c.open_error) {
      ASSERT_FALSE(g) << c.what;
      EXPECT_NE(g.error().find(c.open_error), std::string::npos) << c.what << ": " << g.error();
      continue;
    }
    ASSERT_TRUE(g) << c.what << ": " << g.error();
    for (const auto& [commit, _] : changes) {
      auto pos = g->commit_position(raw_id(commit));
      if (c.finds_no_commit) {
        EXPECT_FALSE(pos) << c.what;
      }
      for (const auto& p : fixture_paths()) EXPECT_TRUE(!pos || g->maybe_contains(*pos, p)) << c.what;
    }
    // The first and last commits, the first position past them and the largest possible. Where no
    // commit is found by id the filters are still whole, so they may rightly rule README out at 0
    // and 29.
    for (std::uint32_t pos : {0u, 29u, 30u, 0xffffffffu})
      EXPECT_TRUE((pos < 30 && c.finds_no_commit) || g->maybe_contains(pos, "README")) << c.what << pos;
  }

  // A fan-out whose commit count stops short of its ids finds no position
  // past the count.
  {
    std::string bytes = good;
    // The last of the 256 fan-out entries, at 255 * 4 = 1020, doubles as the commit count. The
    // explicit length keeps the NUL bytes in the string.
    bytes.replace(oidf + 1020, 4, std::string("\0\0\0\1", 4));
    testsupport::write_file(file, bytes);
    auto g = CommitGraphBloom::open_file(file.string());
    ASSERT_TRUE(g) << g.error();
    for (const auto& [commit, _] : changes) {
      if (auto pos = g->commit_position(raw_id(commit))) {
        // The upper end of the search is cut to the count of 1, which leaves position 0 as the
        // only possible hit.
        EXPECT_EQ(*pos, 0u);
      }
    }
  }
  // A count past the ids it holds: filters may still be asked, but a walk
  // that reads every commit's id and record refuses the file.
  {
    std::string bytes = good;
    // 0x1f is 31, one more than the 30 ids: 31 * 20 = 620 bytes are needed and the chunk has 600.
    bytes.replace(oidf + 1020, 4, std::string("\0\0\0\x1f", 4));
    testsupport::write_file(file, bytes);
    EXPECT_TRUE(CommitGraphBloom::open_file(file.string()));
    auto walked = CommitGraphBloom::open_file(file.string(), resolver::bloom::GraphNeeds::CommitData);
    ASSERT_FALSE(walked);
    EXPECT_NE(walked.error().find("Commit graph OIDL chunk too small at "), std::string::npos) << walked.error();
  }


  // Any byte of the header, chunk table, fan-out or filter index overwritten:
  // every probe stays inside the file (a stray read would fault).
  std::uint32_t rnd = 1;
  // The 12 added bytes take in the header of the filter data, with its version and hash count, but
  // not the filters.
  const std::size_t index_end = chunk_offset(good, "BDAT") + 12;
  for (int round = 0; round < 300; ++round) {
    rnd = rnd * 1103515245u + 12345u;
    std::string bytes = good;
    bytes[(rnd >> 8) % index_end] = static_cast<char>(rnd >> 24);
    testsupport::write_file(file, bytes);
    auto g = CommitGraphBloom::open_file(file.string());
    // Refusing the file is as good an outcome as opening it; only what opens is probed.
    if (!g) continue;
    for (const auto& [commit, _] : changes)
      if (auto pos = g->commit_position(raw_id(commit))) (void)g->maybe_contains(*pos, path_keys("lib/f3.txt"));
    for (std::uint32_t pos = 0; pos < 40; ++pos) (void)g->maybe_contains(pos, "README");
  }

  // Read for its commits, a damaged file names only parents it holds.
  for (int round = 0; round < 300; ++round) {
    rnd = rnd * 1103515245u + 12345u;
    std::string bytes = good;
    // Here the whole file is open to damage, including the commit records and the edge list.
    bytes[(rnd >> 8) % bytes.size()] = static_cast<char>(rnd >> 24);
    testsupport::write_file(file, bytes);
    auto g = CommitGraphBloom::open_file(file.string(), resolver::bloom::GraphNeeds::CommitData);
    if (!g) continue;
    // Goes one past the last commit so that the bound itself is tried too.
    for (std::uint32_t pos = 0; pos <= g->num_commits() && pos < 40; ++pos) {
      auto c = g->commit_at(pos);
      if (!c) continue;
      std::vector<std::uint32_t> extra;
      (void)g->extra_parents(*c, extra);
      for (std::uint32_t i = 0; i < c->parent_count; ++i) EXPECT_LT(c->parents[i], g->num_commits());
      // A list that turns out damaged may have added some parents before the call gave up, and
      // those must be in range as well.
      for (std::uint32_t p : extra) EXPECT_LT(p, g->num_commits());
    }
  }

  // Cut short anywhere, the file no longer opens.
  for (std::size_t len = 0; len < good.size(); len += 1 + len / 3) {
    // The lengths grow by about a third each time: 0, 1, 2, 3, 5, 7, 10, 14.
    testsupport::write_file(file, good.substr(0, len));
    EXPECT_FALSE(CommitGraphBloom::open_file(file.string())) << "truncated to " << len;
  }
  // Those steps may jump over the length just one short of whole, so it is tried by itself. The
  // checksum is counted back from the end of the file, so even one lost byte makes the last chunk
  // run into it.
  testsupport::write_file(file, good.substr(0, good.size() - 1));
  EXPECT_FALSE(CommitGraphBloom::open_file(file.string()));
}

}  // namespace
