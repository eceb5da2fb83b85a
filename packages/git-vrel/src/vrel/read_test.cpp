#include "vrel/read.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_file_reader.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using Names = std::vector<std::string>;

std::string vrel_text(const std::string& why) { return "src/a.rs#L1-L2 rk64:0123456789abcdef\n\n" + why + "\n"; }

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

Names names_of(const vrel::LoadedVrels& v) {
  Names out;
  for (auto& [name, vrel] : v) out.push_back(name);
  return out;
}

// a loads, b is deleted in the work tree, c is unmerged, d has conflict
// markers without an unmerged entry.
void mixed_fixture(ScratchRepo& r) {
  r.write(".vrel/a", vrel_text("a"));
  r.write(".vrel/b", vrel_text("b"));
  r.merge_conflict(".vrel/c", vrel_text("base"), vrel_text("main"), vrel_text("side"));
  fs::remove(r.root() / ".vrel/b");
  r.write(".vrel/d", "<<<<<<< ours\n=======\n>>>>>>> theirs\n");
}

TEST(VrelLoad, BulkLoadSeparatesConflictsAndSkipsAbsent) {
  ScratchRepo r;
  auto repo = open(r);
  auto empty = vrel::read::load_all_vrels_in(repo, ".vrel").value();
  EXPECT_TRUE(empty.vrels.empty() && empty.conflict_names.empty());
  mixed_fixture(r);
  auto loaded = vrel::read::load_all_vrels_in(repo, ".vrel").value();
  EXPECT_EQ(names_of(loaded.vrels), Names{"a"});
  EXPECT_EQ(loaded.vrels[0].second.why, "a");
  EXPECT_EQ(loaded.conflict_names, (Names{"c", "d"}));
  // One name is read on the calling thread, with the same outcome.
  EXPECT_EQ(vrel::read::read_effective_parallel(repo, ".vrel", {"c"}).value().conflict_names, Names{"c"});
}

// What reading every listed name (work tree, index and HEAD) one by one
// gives: the answer a bulk load must match.
Result<vrel::read::Loaded> read_every_listed_name(const git::Repository& repo) {
  auto index = vrel_file_reader::RootIndex::load(repo, ".vrel");
  vrel_file_reader::VrelFileReader reader(repo, ".vrel", index);
  vrel::read::Loaded out;
  for (const auto& name : TRY(reader.list_vrel_names())) {
    auto file = reader.read_effective(name);
    if (!file.ok() && file.error().is(types::ErrorKind::VrelConflict)) out.conflict_names.push_back(name);
    else if (!file.ok()) return std::move(file).error().context("vrel file `.vrel/" + name + "`");
    else if (*file) out.vrels.emplace_back(name, types::vrel_from_file(name, **file));
  }
  return out;
}

// Names in every place a vrel can be, HEAD alone among them: the bulk load
// lists fewer of them and must still give what reading all of them gives.
TEST(VrelLoad, BulkLoadMatchesReadingEveryListedName) {
  ScratchRepo r;
  for (const char* name : {"a", "b", "gone", "t/deep"}) r.write(std::string(".vrel/") + name, vrel_text(name));
  r.commit_all("vrels");
  r.merge_conflict(".vrel/c", vrel_text("base"), vrel_text("main"), vrel_text("side"));
  fs::remove(r.root() / ".vrel/c");          // unmerged entries only
  fs::remove(r.root() / ".vrel/b");          // HEAD and the index
  r.git({"rm", "-q", ".vrel/gone"});          // HEAD only
  r.git({"rm", "-rq", ".vrel/t"});            // HEAD only, below what is now a file
  r.write(".vrel/t", vrel_text("t"));
  r.write(".vrel/new", vrel_text("new"));     // staged
  r.write(".vrel/lost", vrel_text("lost"));   // the index only
  r.git({"add", ".vrel/new", ".vrel/lost"});
  fs::remove(r.root() / ".vrel/lost");
  r.write(".vrel/w", vrel_text("w"));         // the work tree only
  auto repo = open(r);
  auto loaded = vrel::read::load_all_vrels_in(repo, ".vrel").value();
  auto expected = read_every_listed_name(repo).value();
  EXPECT_EQ(names_of(loaded.vrels), (Names{"a", "new", "t", "w"}));
  EXPECT_EQ(loaded.vrels, expected.vrels);
  EXPECT_EQ(loaded.conflict_names, expected.conflict_names);
  EXPECT_EQ(loaded.conflict_names, Names{"c"});

  // An index that cannot be read: the names HEAD alone holds fail their
  // reads, and so does the load.
  std::ofstream(r.root() / ".git/index", std::ios::trunc) << "not an index";
  auto broken = open(r);
  auto failed = vrel::read::load_all_vrels_in(broken, ".vrel");
  auto expected_failure = read_every_listed_name(broken);
  ASSERT_FALSE(expected_failure.ok());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain(), expected_failure.error().chain());
}

TEST(VrelLoad, ParallelLoadKeepsNameOrderAndNamesTheFirstBadFile) {
  ScratchRepo r;
  Names names;
  for (int i = 0; i < 60; ++i) {
    std::string name = "v" + std::to_string(100 + i);
    r.write(".vrel/" + name, vrel_text(name));
    names.push_back(name);
  }
  auto repo = open(r);
  auto loaded = vrel::read::load_all_vrels_in(repo, ".vrel").value();
  EXPECT_EQ(names_of(loaded.vrels), names);
  for (auto& [name, vrel] : loaded.vrels) EXPECT_EQ(vrel.why, name);
  // Several files fail: the first in name order is named, whichever thread
  // met which first, and a name that no vrel can have fails the load too.
  r.write(".vrel/v150", "not a vrel\n");
  r.write(".vrel/v130", "not a vrel\n");
  r.write(".vrel/v155\n", vrel_text("odd"));
  const std::string first =
      "vrel file `.vrel/v130`: invalid vrel file: line 1: malformed hash part `vrel`: expected "
      "`<algorithm>:<content-hash>`";
  for (int run = 0; run < 20; ++run) {
    auto failed = vrel::read::load_all_vrels_in(repo, ".vrel");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), types::ErrorKind::InvalidVrelFile);
    EXPECT_EQ(failed.error().chain(), first);
  }
  EXPECT_EQ(vrel::read::read_effective_parallel(repo, ".vrel", {"v130"}).error().chain(), first);
  fs::remove(r.root() / ".vrel/v130");
  fs::remove(r.root() / ".vrel/v150");
  EXPECT_EQ(vrel::read::load_all_vrels_in(repo, ".vrel").error().chain(),
            "vrel file `.vrel/v155\\x0a`: invalid name: `v155\\x0a` segment `v155\\x0a` contains invalid character "
            "`\\x0a` (kebab-case segments separated by `/` (e.g. `<slug>`, `<category>/<slug>`, or "
            "`<category>/<subcategory>/<identifier-slug>`); lowercase a-z, 0-9, and `-`; each segment must start "
            "with a letter or digit)");
}

TEST(VrelLoad, PerNameReadKeepsEveryOutcome) {
  ScratchRepo r;
  r.write(".vrel/a", vrel_text("a"));
  r.write(".vrel/broken", "x\n");
  auto repo = open(r);
  for (Names names : {Names{"a", "missing", "broken"}, Names{"a"}}) {
    auto results = vrel::read::read_effective_each_parallel(repo, ".vrel", names);
    ASSERT_EQ(results.size(), names.size());
    EXPECT_EQ(std::get<types::Vrel>(results[0]).why, "a");
    if (names.size() == 1) continue;
    EXPECT_TRUE(std::holds_alternative<vrel::read::Absent>(results[1]));
    EXPECT_EQ(std::get<types::Error>(results[2]).kind(), types::ErrorKind::InvalidVrelFile);
  }
}

TEST(VrelLoad, ABatchAsksOneLoadOfTheIndex) {
  ScratchRepo r;
  mixed_fixture(r);
  auto repo = open(r);
  auto index = vrel_file_reader::RootIndex::load(repo, ".vrel");
  // Once loaded, the index file is not read again: listing and every read
  // answer from the one load, however many names there are.
  testsupport::write_file(r.root() / ".git/index", "damaged");
  EXPECT_FALSE(vrel::read::read_vrel_in(repo, "b", ".vrel").ok());  // a single read loads it anew
  auto names = vrel_file_reader::VrelFileReader(repo, ".vrel", index).list_vrel_names().value();
  EXPECT_EQ(names, (Names{"a", "b", "c", "d"}));
  auto results = vrel::read::read_effective_each_parallel(repo, ".vrel", names, index);
  EXPECT_EQ(std::get<types::Vrel>(results[0]).why, "a");
  EXPECT_TRUE(std::holds_alternative<vrel::read::Absent>(results[1]));
  EXPECT_EQ(std::get<types::Error>(results[2]).chain(), "vrel `c` is in a Git conflict state (unresolved merge)");
  EXPECT_EQ(std::get<types::Error>(results[3]).kind(), types::ErrorKind::VrelConflict);
  auto loaded = vrel::read::read_effective_parallel(repo, ".vrel", names, index).value();
  EXPECT_EQ(names_of(loaded.vrels), Names{"a"});
  EXPECT_EQ(loaded.conflict_names, (Names{"c", "d"}));
}

TEST(VrelLoad, SingleReadsNowAndInARevision) {
  ScratchRepo r;
  r.write(".vrel/a", vrel_text("old"));
  std::string first = r.commit_all("c1");
  r.write(".vrel/a", vrel_text("new"));
  auto repo = open(r);
  EXPECT_EQ(vrel::read::read_vrel_in(repo, "a", ".vrel").value().why, "new");
  EXPECT_EQ(vrel::read::read_vrel_at_in(repo, "a", std::nullopt, ".vrel").value().why, "new");
  EXPECT_EQ(vrel::read::read_vrel_at_in(repo, "a", first, ".vrel").value().why, "old");
  EXPECT_EQ(vrel::read::read_vrel_in(repo, "b", ".vrel").error().chain(), "vrel not found: b");
  EXPECT_EQ(vrel::read::read_vrel_at_in(repo, "b", first, ".vrel").error().chain(), "vrel not found: b");
  EXPECT_EQ(vrel::read::read_vrel_at_in(repo, "a", std::string("no-such"), ".vrel").error().chain(),
            "vrel not found: a");
}

TEST(VrelLoad, LinkedWorkTreeReadsItsOwnFiles) {
  ScratchRepo r;
  r.write(".vrel/a", vrel_text("main"));
  r.commit_all("c");
  testsupport::TempDir parent;
  fs::path linked = parent.path() / "wt";
  r.git({"worktree", "add", "-q", linked.string()});
  testsupport::write_file(linked / ".vrel/a", vrel_text("linked"));
  for (int i = 0; i < 5; ++i) testsupport::write_file(linked / (".vrel/n" + std::to_string(i)), vrel_text("n"));
  auto repo = std::move(git::Repository::open_at(linked).value());
  auto loaded = vrel::read::load_all_vrels_in(repo, ".vrel").value();
  ASSERT_EQ(loaded.vrels.size(), 6u);
  EXPECT_EQ(loaded.vrels[0].second.why, "linked");
}

}  // namespace
