#include "resolver/cache_v2/corpus_ahead.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "resolver/cache_v2/build.hpp"
#include "resolver/cache_v2/test_corpus.hpp"
#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::cache_v2::corpus_ahead {
namespace {

using testsupport::anchor_over;
using testsupport::ScratchRepo;
using testing::kA;
using testing::kB;

class CorpusAheadTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_corpus(repo_); }

  // The load made ahead, as the run takes it.
  vrel::read::Loaded load_ahead() {
    auto handle = testsupport::open_handle(repo_);
    CorpusAhead ahead;
    ahead.start(handle, ".vrel");
    EXPECT_TRUE(ahead.started());
    auto loaded = ahead.take();
    EXPECT_TRUE(loaded.has_value());
    EXPECT_FALSE(ahead.take().has_value()) << "taken once";
    return loaded ? std::move(*loaded) : vrel::read::Loaded{};
  }

  inputs::CommittedRecords records() {
    auto handle = testsupport::open_handle(repo_);
    auto read = build::committed_vrel_records(handle, ".vrel");
    EXPECT_TRUE(read.ok());
    return read.ok() ? std::move(read).value() : inputs::CommittedRecords{};
  }

  ScratchRepo repo_;
};

TEST_F(CorpusAheadTest, TheLoadIsTheOneTheScanMakes) {
  auto handle = testsupport::open_handle(repo_);
  auto own = vrel::read::load_all_vrels_in(handle, ".vrel");
  ASSERT_TRUE(own.ok());
  const auto ahead = load_ahead();
  EXPECT_EQ(ahead.vrels, own->vrels);
  EXPECT_EQ(ahead.conflict_names, own->conflict_names);
}

// A load agrees with a clean tree only where it holds exactly what HEAD
// holds: one made while a vrel file differed (and was then changed back
// before `git status` looked) must not serve the scan.
TEST_F(CorpusAheadTest, AgreesWithACleanTreeOnlyWhenItHoldsHead) {
  struct Case {
    std::string state;
    std::function<void(ScratchRepo&)> make;
    bool agrees;
  };
  const std::vector<Case> cases = {
      {"as committed", [](ScratchRepo&) {}, true},
      {"a vrel file edited",
       [](ScratchRepo& r) { testsupport::write_vrel(r, "gamma", {anchor_over("docs/c.txt", kA, 1, 1)}); }, false},
      {"another reason, same anchors",
       [](ScratchRepo& r) { testsupport::write_vrel(r, "beta", {anchor_over("src/b.txt", kB, 1, 2)}, "other"); },
       false},
      {"a vrel file deleted", [](ScratchRepo& r) { std::filesystem::remove(r.root() / ".vrel/beta"); }, false},
      {"a vrel file HEAD lacks",
       [](ScratchRepo& r) { testsupport::write_vrel(r, "delta", {anchor_over("src/b.txt", kB, 1, 1)}); }, false},
  };
  const auto committed = records();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    c.make(repo_);
    EXPECT_EQ(agrees_with_clean(load_ahead(), committed), c.agrees);
    repo_.git({"checkout", "--", ".vrel"});
    std::filesystem::remove(repo_.root() / ".vrel/delta");
  }
}

// On a dirty tree the load serves only where, for every affected vrel, it
// holds what the file holds once the run has read the files its key covers.
TEST_F(CorpusAheadTest, AgreesWithTheFilesOnlyAsTheyReadNow) {
  const auto loaded = load_ahead();
  auto handle = testsupport::open_handle(repo_);
  EXPECT_TRUE(agrees_with_files(handle, ".vrel", loaded, {"alpha", "beta", "gamma"}));
  EXPECT_TRUE(agrees_with_files(handle, ".vrel", loaded, {"no-such-vrel"})) << "absent in both";

  testsupport::write_vrel(repo_, "gamma", {anchor_over("docs/c.txt", kA, 1, 1)});
  EXPECT_FALSE(agrees_with_files(handle, ".vrel", loaded, {"gamma"})) << "edited after the load";
  EXPECT_TRUE(agrees_with_files(handle, ".vrel", loaded, {"alpha", "beta"})) << "only the names asked about count";

  std::filesystem::remove(repo_.root() / ".vrel/beta");
  EXPECT_FALSE(agrees_with_files(handle, ".vrel", loaded, {"beta"})) << "deleted after the load";

  testsupport::write_vrel(repo_, "delta", {anchor_over("src/b.txt", kB, 1, 1)});
  EXPECT_FALSE(agrees_with_files(handle, ".vrel", loaded, {"delta"})) << "written after the load";

  repo_.write(".vrel/alpha", "not a vrel file\n");
  EXPECT_FALSE(agrees_with_files(handle, ".vrel", loaded, {"alpha"})) << "a read that fails";
}

}  // namespace
}  // namespace resolver::cache_v2::corpus_ahead
