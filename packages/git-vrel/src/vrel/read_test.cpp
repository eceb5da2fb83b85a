#include "vrel/read.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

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

TEST(VrelLoad, ParallelLoadKeepsNameOrderAndStopsOnAParseError) {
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
  r.write(".vrel/v130", "not a vrel\n");
  auto failed = vrel::read::load_all_vrels_in(repo, ".vrel");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), types::ErrorKind::InvalidVrelFile);
  EXPECT_EQ(vrel::read::read_effective_parallel(repo, ".vrel", {"v130"}).error().kind(),
            types::ErrorKind::InvalidVrelFile);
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
