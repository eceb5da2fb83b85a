#include "resolver/engine/named.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "env.hpp"
#include "filters.hpp"
#include "repo_handle.hpp"
#include "resolver/engine/resolve_vrel.hpp"
#include "resolver/layers/lfs.hpp"
#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::engine {
namespace {

namespace fs = std::filesystem;
using testsupport::anchor_over;
using testsupport::AnchorLine;
using testsupport::ScopedEnv;
using testsupport::ScratchRepo;

// f.txt#L3-L5 is deleted with the file; h.txt shares two of its three lines.
const std::string kF = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\n";
const std::string kNear = "gamma\ndelta\nsomething else\n";
const std::string kRot = "hello\nworld\n";
const std::string kRotStored = "uryyb\njbeyq\n";  // the rot13 filter's clean side
const std::string kLfs = "real 1\nreal 2\nreal 3\n";
// After the anchored files in index order: near matches are looked for in
// the first 50 files only.
const std::string kRoot = "vrels";

std::string src_path(int i) { return fmt::format("src/{:02}.txt", i); }
std::string src_text(int i) {
  std::string s;
  for (int line = 1; line <= 12; ++line) s += fmt::format("file {} line {}\n", i, line);
  return s;
}

std::string describe(const Result<VrelResolved>& r) {
  if (!r.ok()) return "error: " + r.error().chain();
  std::string out = r->name + ":";
  for (const auto& a : r->anchors) out += " " + std::string(status_name(a.status));
  return out;
}

// Equal results, name by name; errors compared by their text.
void expect_same(const NamedResult& got, const NamedResult& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got[i].first, want[i].first);
    ASSERT_EQ(got[i].second.ok(), want[i].second.ok()) << describe(got[i].second);
    if (want[i].second.ok()) EXPECT_TRUE(*got[i].second == *want[i].second) << describe(got[i].second);
    else EXPECT_EQ(got[i].second.error().chain(), want[i].second.error().chain());
  }
}

// 210 vrels of 1 to 5 anchors over committed, edited, staged, shifted and
// deleted files, a file behind a process filter and a Git LFS file.
class NamedResolution : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    repo_ = new ScratchRepo();
    ScratchRepo& r = *repo_;
    r.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
    r.write(".gitattributes", "*.rot filter=rot\n*.bin filter=lfs\n");
    for (int i = 0; i < 40; ++i) r.write(src_path(i), src_text(i));
    r.write("f.txt", kF);
    r.write("h.txt", kNear);
    r.write("a.rot", kRot);
    r.write("a.bin", resolver::layers::lfs::lfs_canonical_pointer(kLfs));
    const std::string oid = *resolver::layers::lfs::lfs_pointer_oid(resolver::layers::lfs::lfs_canonical_pointer(kLfs));
    testsupport::write_file(r.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid, kLfs);
    for (int i = 0; i < 210; ++i) {
      std::vector<AnchorLine> anchors;
      const auto k = static_cast<std::uint32_t>(1 + i % 8);
      anchors.push_back(i % 17 == 0 ? anchor_over(src_path(i % 40), "not\nthe\nrecorded\ntext\n", k, k + 2)
                                    : anchor_over(src_path(i % 40), src_text(i % 40), k, k + 2));
      if (i % 5 >= 1) anchors.push_back(anchor_over("a.rot", kRotStored, 1, 2));
      if (i % 5 >= 2) anchors.push_back(anchor_over("a.bin", kLfs, 2, 3));
      if (i % 5 >= 3) anchors.push_back(anchor_over("f.txt", kF, 3, 5));
      if (i % 5 >= 4) anchors.push_back(anchor_over(src_path((i + 1) % 40), src_text((i + 1) % 40)));
      testsupport::write_vrel(r, fmt::format("v{:03}", i), anchors, "why", kRoot);
    }
    r.commit_all("base");
    r.write(src_path(3), "file 3 line 1\nFILE 3 LINE 2\n" + src_text(3).substr(28));
    r.write(src_path(5), src_text(5) + "appended\n");
    r.git({"add", src_path(5)});
    r.write(src_path(5), "top\n" + src_text(5) + "appended\n");
    r.write(src_path(7), "inserted\nabove\n" + src_text(7));
    r.write("a.rot", kRot + "more\n");  // read through the filter
    fs::remove(r.root() / "f.txt");
  }
  static void TearDownTestSuite() {
    delete repo_;
    repo_ = nullptr;
  }

  static std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < 210; ++i) out.push_back(fmt::format("v{:03}", i));
    out.insert(out.begin() + 50, "missing");
    out.push_back("v003");
    return out;
  }

  static ScratchRepo* repo_;
  ScopedEnv cache_on_{"GIT_VREL_CACHE", std::nullopt};
};
ScratchRepo* NamedResolution::repo_ = nullptr;

TEST_F(NamedResolution, ParallelGivesTheSequentialAnswerInInputOrder) {
  auto repo = testsupport::open_handle(*repo_);
  ResolveOptions options;
  options.fuzzy_threshold = 0.5;  // every worker must use it, not a fixed one
  auto want = resolve_named_vrels(repo, names(), kRoot, options);
  ASSERT_TRUE(want.ok()) << want.error().chain();

  // The fixture covers what it claims: filters and LFS read, every kind of drift.
  std::set<std::string> seen;
  for (const auto& [name, r] : *want)
    if (r.ok())
      for (const auto& a : r->anchors) seen.insert(status_name(a.status));
  EXPECT_EQ(seen, (std::set<std::string>{"Fresh", "Moved", "Changed"}));
  EXPECT_EQ(describe((*want)[50].second), "error: vrel not found: missing");
  EXPECT_EQ(describe((*want)[4].second), "v004: Fresh Fresh Fresh Moved Changed");
  EXPECT_EQ(describe(want->back().second), "v003: Fresh Fresh Fresh Moved");

  // The threshold decides the near match of f.txt#L3-L5: it would be Changed at 0.95.
  ResolveOptions strict;
  auto at_95 = resolve_named_vrels(repo, {"v004"}, kRoot, strict);
  ASSERT_TRUE(at_95.ok());
  EXPECT_EQ(describe((*at_95)[0].second), "v004: Fresh Fresh Fresh Changed Changed");

  for (std::size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    auto got = resolve_named_vrels_parallel(repo, names(), kRoot, options, threads);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    expect_same(*got, *want);
  }
}

TEST_F(NamedResolution, LayersKeptByOnePassServeTheNext) {
  auto repo = testsupport::open_handle(*repo_);
  const std::vector<std::string> some = {"v004", "v010", "v003"};
  auto first = resolve_named_vrels_retaining_source_layers(repo, some, kRoot, {});
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(first->layers.head, repo_->head());
  auto again = resolve_named_vrels_with_source_layers(repo, some, kRoot, std::move(first->layers), {});
  ASSERT_TRUE(again.ok()) << again.error().chain();
  expect_same(*again, first->results);
}

TEST(NamedResolutionErrors, PerNameErrorsStayWithTheirNames) {
  ScratchRepo r;
  r.write("a.txt", "a\n");
  testsupport::write_vrel(r, "a", {anchor_over("a.txt", "a\n")});
  testsupport::write_vrel(r, "b", {anchor_over("a.txt", "a\n")});
  r.merge_conflict(".vrel/c", "a.txt rk64:0000000000000000\n", "a.txt rk64:1111111111111111\n",
                   "a.txt rk64:2222222222222222\n");
  auto repo = testsupport::open_handle(r);
  const std::vector<std::string> names = {"b", "missing", "a", "c"};
  auto seq = resolve_named_vrels(repo, names, ".vrel", {});
  ASSERT_TRUE(seq.ok()) << seq.error().chain();
  ASSERT_EQ(seq->size(), 4u);
  EXPECT_EQ(describe((*seq)[0].second), "b: Fresh");
  EXPECT_EQ(describe((*seq)[1].second), "error: vrel not found: missing");
  EXPECT_EQ(describe((*seq)[2].second), "a: Fresh");
  ASSERT_FALSE((*seq)[3].second.ok());
  EXPECT_TRUE((*seq)[3].second.error().is(types::ErrorKind::VrelConflict));
  auto par = resolve_named_vrels_parallel(repo, names, ".vrel", {}, 2);
  ASSERT_TRUE(par.ok()) << par.error().chain();
  expect_same(*par, *seq);

  auto none = resolve_named_vrels(repo, {}, ".vrel", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  auto none_parallel = resolve_named_vrels_parallel(repo, {}, ".vrel", {}, 4);
  ASSERT_TRUE(none_parallel.ok());
  EXPECT_TRUE(none_parallel->empty());
}

TEST(NamedResolutionErrors, AStateThatCannotBeMadeFailsTheCall) {
  ScratchRepo r;  // HEAD unborn
  testsupport::write_vrel(r, "a", {anchor_over("a.txt", "a\n")});
  testsupport::write_vrel(r, "b", {anchor_over("a.txt", "a\n")});
  auto repo = testsupport::open_handle(r);
  auto seq = resolve_named_vrels(repo, {"a", "b"}, ".vrel", {});
  ASSERT_FALSE(seq.ok());
  EXPECT_TRUE(seq.error().chain().starts_with("git: resolve HEAD")) << seq.error().chain();
  auto par = resolve_named_vrels_parallel(repo, {"a", "b"}, ".vrel", {}, 2);
  ASSERT_FALSE(par.ok());
  EXPECT_EQ(par.error().chain(), seq.error().chain());
}

// The chunk size only balances the work: whatever it is, every name falls in
// a chunk, every thread asked for works while there is a name for it, no
// worker goes without a chunk, and a worker's share comes in more than one
// chunk, so that one that finishes early can take over from a slow one.
TEST(ParallelPlan, EveryNameIsCoveredAndEveryWorkerShares) {
  for (std::size_t names = 0; names <= 300; ++names) {
    for (std::size_t threads = 0; threads <= 17; ++threads) {
      SCOPED_TRACE(fmt::format("{} names, {} threads", names, threads));
      const ParallelPlan plan = parallel_plan(names, threads);
      ASSERT_GE(plan.chunk, 1u);
      const std::size_t chunks = (names + plan.chunk - 1) / plan.chunk;
      ASSERT_EQ(plan.workers, std::min(names, std::max<std::size_t>(threads, 1)));
      ASSERT_LE(plan.workers, chunks);
      if (names > plan.workers) {
        ASSERT_LT(plan.chunk, (names + plan.workers - 1) / plan.workers);
      }
    }
  }
}

}  // namespace
}  // namespace resolver::engine
