/*
 * Drives the stale scan on scratch repositories and checks both its answer (which vrels drifted,
 * in what order) and what it prints on stderr. The fixture commits five vrels, then edits the work
 * tree, so one scan meets drift at HEAD, drift in the work tree and a file HEAD does not have.
 * Timing output is switched on through a process-wide flag, captured around the scan and parsed
 * into counters the tests compare by name and value. Later tests reuse the repository with a
 * damaged cache or a status supplied by the caller; the last ones cover a repository without
 * vrels, an unborn HEAD and the percentile arithmetic.
 */
#include "resolver/engine/stale_scan.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "env.hpp"
#include "repo_handle.hpp"
#include "resolver/attribution.hpp"
#include "resolver/cache/cache.hpp"
#include "resolver/engine/resolve_vrel.hpp"
#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::engine {
namespace {

using testsupport::anchor_over;
using testsupport::ScopedEnv;
using testsupport::ScratchRepo;

const std::string kF = "alpha\nbeta\ngamma\ndelta\nepsilon\n";
const std::string kG = "one\ntwo\nthree\n";
// Compared as a whole line, so a change in its wording breaks several tests at once. The scenarios
// that expect it set the budget to 0 and have one committed file edited in the work tree.
const std::string kBudgetWarning = "warning: rename detection disabled (--no-renames); 1 > GIT_VREL_RENAME_BUDGET=0";

// Splits at line feeds without keeping them. A final line feed adds no empty line: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none. Blank lines inside the text are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    // Without a further line feed `lf` is npos; the length is then huge and substr stops at the
    // end of the text.
    out.push_back(text.substr(pos, lf - pos));
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

// The counter lines of a timing run ("git-vrel perf: <name> <number>"): names in order, and values by name.
struct Counters {
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
};
// A repeated name appears twice in `names`, while `values` keeps only its last number.
Counters counters_in(const std::string& err) {
  Counters c;
  const std::string prefix = "git-vrel perf: ";
  for (const auto& line : lines_of(err)) {
    // Lines ending in " ms" are timed spans, not counters. A counter whose name ends in "-ms"
    // still passes, since its line ends with the number.
    if (!line.starts_with(prefix) || line.ends_with(" ms")) continue;
    const std::string rest = line.substr(prefix.size());
    const std::size_t blank = rest.rfind(' ');
    // The name is cut at the last blank, and what follows must be digits only. This drops the
    // legend line, which has the same prefix but ends in a word.
    if (blank == std::string::npos || rest.find_first_not_of("0123456789", blank + 1) != std::string::npos) continue;
    c.names.push_back(rest.substr(0, blank));
    c.values[rest.substr(0, blank)] = rest.substr(blank + 1);
  }
  return c;
}

std::vector<std::string> names_of(const std::vector<VrelResolved>& vrels) {
  std::vector<std::string> out;
  for (const auto& v : vrels) out.push_back(v.name);
  return out;
}

// Switches timing output on for a scope, so a test that leaves early through a failed ASSERT does
// not leave it on for the next. The end of the scope sets the flag to false rather than to its
// earlier value, so two of these must not be nested.
class Timing {
 public:
  Timing() { perf::ENABLED = true; }
  ~Timing() { perf::ENABLED = false; }
};

class StaleScanTest : public testing::Test {
 protected:
  // Everything up to the commit is HEAD's state; the two writes after it exist only in the work
  // tree. The expected report is x-head (f.txt), a-work (g.txt), m-pending (n.txt), while `fresh`
  // and the anchorless `none` stay out of it.
  void SetUp() override {
    r_.write("f.txt", kF);
    r_.write("g.txt", kG);
    // Name order differs from the report order (by anchored path).
    testsupport::write_vrel(r_, "a-work", {anchor_over("g.txt", kG, 1, 2)});
    testsupport::write_vrel(r_, "fresh", {anchor_over("f.txt", kF, 1, 2)});
    // The anchor agrees with the n.txt written below, so the anchor itself counts as fresh; the
    // vrel is still reported because HEAD has no n.txt.
    testsupport::write_vrel(r_, "m-pending", {anchor_over("n.txt", "new\n", 1, 1)});
    testsupport::write_vrel(r_, "none", {});
    // The first anchor matches f.txt. The second is made from other text, so it has drifted at
    // HEAD already, whatever the work tree holds.
    testsupport::write_vrel(r_, "x-head", {anchor_over("f.txt", kF, 1, 2), anchor_over("f.txt", "x\ny\nz\n", 3, 5)});
    r_.commit_all("base");
    r_.write("g.txt", "ONE\ntwo\nthree\n");
    r_.write("n.txt", "new\n");
  }
  // With nullopt the cache is in use; the value "0" is what switches it off. These members precede
  // the repository, so the environment is set before it is made and restored after it is gone.
  ScopedEnv cache_on_{"GIT_VREL_CACHE", std::nullopt};
  ScopedEnv budget_{"GIT_VREL_RENAME_BUDGET", "0"};  // makes the pass collect one warning
  ScratchRepo r_;
};

TEST_F(StaleScanTest, KeepsTheDriftedVrelsSortedAndReportsThePass) {
  auto repo = testsupport::open_handle(r_);
  Timing on;
  testing::internal::CaptureStderr();
  auto got = stale_vrels(repo, ".vrel", {});
  // The capture ends before the first ASSERT. Returning from the test with it still running would
  // upset the next capture.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(names_of(*got), (std::vector<std::string>{"x-head", "a-work", "m-pending"}));

  Counters c = counters_in(err);
  // The pass's own lines, after those of the steps it calls.
  auto first = std::find(c.names.begin(), c.names.end(), "resolver.can-skip-clean-head-us");
  // Guards the erase below, which needs a valid position. Only `names` is trimmed; `values` still
  // holds the counters printed earlier.
  ASSERT_NE(first, c.names.end()) << err;
  c.names.erase(c.names.begin(), first);
  const std::vector<std::string> want = {
      "resolver.can-skip-clean-head-us", "session.walk-bloom-skips", "session.walk-bloom-false-positives",
      "session.walk-tree-diffs", "session.walk-commits-visited", "session.reverse-index-build-ms",
      "session.relocation-candidate-reads", "session.line-index-hits", "session.line-index-misses",
      "session.drift-locus-hits", "session.drift-locus-misses", "timeline.paths-built", "timeline.deltas-built",
      "timeline.project-range-us", "timeline.path-bytes-shared", "timeline.cache-hits", "timeline.cache-misses",
      "timeline.cache-entries", "linemap.maps-built", "linemap.segments-total", "linemap.compose-us",
      "linemap.project-us", "linemap.project-fallbacks", "session.filter-attr-hits", "session.filter-attr-misses",
      "session.filter-attr-calls", "session.filter-attr-distinct-paths", "session.repo-open-calls",
      "session.attr-for-calls", "session.is-ancestor-subprocess-calls", "session.is-ancestor-memo-hits",
      "session.anchors-total", "session.anchors-fresh", "session.anchors-moved", "session.anchors-changed",
      "session.anchors-orphaned", "session.anchors-merge-conflict", "session.anchors-unavailable",
      "session.anchors-skipped-clean-head", "session.anchors-fast-path-hits", "session.anchors-full-resolution",
      "cache.l1-hits", "cache.l1-misses", "cache.l2-hits", "cache.l2-misses", "cache.l2-read-us",
      "cache.l2-write-us", "cache.l2-bytes-read", "cache.l2-bytes-written", "resolve-anchor.p50-ms",
      "resolve-anchor.p95-ms"};
  EXPECT_EQ(c.names, want);
  // Five anchors: one each in a-work, fresh and m-pending, two in x-head. Changed are a-work's and
  // x-head's second, which leaves three fresh. The single drift-locus lookup misses both cache
  // levels and its answer is then stored, hence one miss for each level and a byte count that
  // follows the entry's encoding.
  const std::map<std::string, std::string> values = {
      {"session.anchors-total", "5"},         {"session.anchors-fresh", "3"},
      {"session.anchors-changed", "2"},       {"session.anchors-full-resolution", "5"},
      {"session.drift-locus-hits", "1"},      {"session.drift-locus-misses", "1"},
      {"cache.l1-misses", "1"},               {"cache.l2-misses", "1"},
      {"cache.l2-bytes-written", "66"},       {"session.anchors-skipped-clean-head", "0"},
  };
  // `at` throws for a counter that was not printed, where operator[] would quietly insert an empty
  // value.
  for (const auto& [name, value] : values) EXPECT_EQ(c.values.at(name), value) << name;

  // The legend follows the counters; the collected warnings come last
  // (only the span of the final sort ends after them).
  std::vector<std::string> all;
  for (auto& line : lines_of(err))
    if (!line.ends_with(" ms")) all.push_back(std::move(line));
  // Keeps `back()` and the index `size() - 2` within the vector.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back(), kBudgetWarning);
  EXPECT_EQ(all[all.size() - 2],
            "git-vrel perf: session.group-legend: session.* counts in-process state and subroutine calls; cache.* "
            "names L1/L2 hit/miss, wall-clock (us), and byte volume; resolve-anchor.* names per-anchor distribution");
}

TEST_F(StaleScanTest, TracedScanRowsFollowResolutionOrderAndLayersAreKeptWhenAsked) {
  auto repo = testsupport::open_handle(r_);
  auto traced = stale_vrels_with_trace(repo, ".vrel", {});
  ASSERT_TRUE(traced.ok()) << traced.error().chain();
  std::vector<std::string> ids;
  for (const auto& row : traced->trace) ids.push_back(row.anchor_id);
  // Rows come by vrel name and then by anchor within the vrel, one per anchor: five here, the
  // fresh ones included and nothing for `none`. The vrels of the same result are in report order
  // instead.
  EXPECT_EQ(ids, (std::vector<std::string>{"a-work:g.txt:L1-L2", "fresh:f.txt:L1-L2", "m-pending:n.txt:L1-L1",
                                           "x-head:f.txt:L1-L2", "x-head:f.txt:L3-L5"}));
  EXPECT_EQ(names_of(traced->vrels), (std::vector<std::string>{"x-head", "a-work", "m-pending"}));

  auto kept = stale_vrels_retaining_source_layers(repo, ".vrel", {});
  ASSERT_TRUE(kept.ok()) << kept.error().chain();
  ASSERT_TRUE(kept->layers);
  EXPECT_EQ(kept->layers->head, r_.head());
  ASSERT_TRUE(kept->layers->worktree_layer);
  // g.txt is the committed file edited in the work tree, so its presence shows that the kept layer
  // is the one the pass really read.
  EXPECT_TRUE(kept->layers->worktree_layer->entries.count("g.txt"));
  EXPECT_FALSE(kept->whole);
  EXPECT_EQ(names_of(kept->vrels), names_of(traced->vrels));
}

// x-head's second anchor is changed at HEAD: one drift-locus lookup per pass.
// Whatever state the cache's files are in, the pass gives the same answer.
TEST_F(StaleScanTest, DriftLocusCountersAcrossPassesAndABrokenCache) {
  namespace fs = std::filesystem;
  auto repo = testsupport::open_handle(r_);
  const fs::path vrel_dir = r_.root() / ".git/vrel";
  // Lists the regular files of the cache. The directory check comes first because the iterator
  // throws on a missing directory; it is also false when `cache` is a plain file. A directory
  // standing in an entry's place is not counted.
  auto entries = [&] {
    std::vector<fs::path> out;
    if (fs::is_directory(vrel_dir / "cache/v1"))
      for (const auto& e : fs::recursive_directory_iterator(vrel_dir / "cache/v1"))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
  };
  struct Pass {
    std::vector<std::string> names;
    Counters counters;
    std::vector<std::string> warnings;  // the lines that are not timing output
  };
  // Runs one timed scan on the shared handle. It uses EXPECT because ASSERT cannot return from a
  // lambda that yields a value; after a failure the names stay empty, and the caller's comparison
  // fails as well.
  auto pass = [&] {
    Timing on;
    testing::internal::CaptureStderr();
    auto got = stale_vrels(repo, ".vrel", {});
    const std::string err = testing::internal::GetCapturedStderr();
    Pass p;
    EXPECT_TRUE(got.ok()) << got.error().chain();
    if (got.ok()) p.names = names_of(*got);
    p.counters = counters_in(err);
    for (auto& line : lines_of(err))
      if (!line.starts_with("git-vrel perf: ") && line != kBudgetWarning) p.warnings.push_back(std::move(line));
    return p;
  };
  // Hits and misses do not exclude each other: a lookup that finds nothing and computes the answer
  // counts as one of each, a stored answer as a hit alone, and a failed cache read as a miss
  // alone.
  auto expect_counts = [](const Pass& p, const char* hits, const char* misses) {
    EXPECT_EQ(p.counters.values.at("session.drift-locus-hits"), hits);
    EXPECT_EQ(p.counters.values.at("session.drift-locus-misses"), misses);
  };
  const std::vector<std::string> drifted = {"x-head", "a-work", "m-pending"};

  // The first pass computes the answer and stores it; the next reads it.
  const Pass first = pass();
  EXPECT_EQ(first.names, drifted);
  expect_counts(first, "1", "1");
  const std::vector<fs::path> stored = entries();
  ASSERT_EQ(stored.size(), 1u);
  // The path is reused by the cases below, which relies on the same question mapping to the same
  // entry in each pass.
  const fs::path entry = stored[0];
  const std::string no_locus = testsupport::read_file(entry);
  // The entry holds the answer "no locus", and is no longer whole when cut
  // where the damage below cuts it.
  EXPECT_EQ(resolver::cache::deserialize_payload(no_locus), resolver::attribution::encode_drift_locus(std::nullopt));
  EXPECT_EQ(resolver::cache::deserialize_payload(no_locus.substr(0, 40)), std::nullopt);
  const Pass second = pass();
  EXPECT_EQ(second.names, drifted);
  expect_counts(second, "1", "0");
  // The answer came from the stored file, not from memory left by the first pass, although both
  // passes use one handle.
  EXPECT_EQ(second.counters.values.at("cache.l2-hits"), "1");
  EXPECT_EQ(entries(), stored);

  // One way to disturb the cache and what the pass must then report. `damage` runs after the loop
  // has put the whole entry back, and `entries_after` counts regular files only.
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::function<void()> damage;
    const char* hits;
    const char* misses;
    std::vector<std::string> warnings;
    std::size_t entries_after;
  } cases[] = {
      {"switched off", "0", [&] { fs::remove_all(vrel_dir); }, "1", "1", {}, 0},
      {"a file where the cache directory belongs", std::nullopt,
       [&] {
         fs::remove_all(vrel_dir);
         fs::create_directories(vrel_dir);
         testsupport::write_file(vrel_dir / "cache", "not a directory");
       },
       "1", "1", {}, 0},
      {"an entry cut short", std::nullopt, [&] { testsupport::write_file(entry, no_locus.substr(0, 40)); }, "1", "1",
       {}, 1},
      {"a directory in place of the entry", std::nullopt,
       [&] {
         // Reading a directory is a real error rather than an absent or unreadable entry, so this
         // case alone expects a warning. The pass leaves the directory there, hence no regular
         // file afterwards.
         fs::remove(entry);
         fs::create_directories(entry);
       },
       "0", "1",
       {"drift_locus cache error (treating as miss): git: read cache entry \"" + entry.string() +
        "\": Is a directory (os error 21)"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from exactly one whole entry, so what an earlier case left, such as a
    // directory at the entry's path, cannot affect it.
    fs::remove_all(vrel_dir);
    testsupport::write_file(entry, no_locus);
    // Overrides the fixture's setting for this round only, and has to be in place before the pass
    // runs.
    ScopedEnv env("GIT_VREL_CACHE", c.env);
    c.damage();
    const Pass p = pass();
    EXPECT_EQ(p.names, drifted);
    expect_counts(p, c.hits, c.misses);
    EXPECT_EQ(p.warnings, c.warnings);
    EXPECT_EQ(entries().size(), c.entries_after);
    if (c.env) {
      EXPECT_FALSE(fs::exists(vrel_dir));  // switched off: nothing written at all
    }
    if (c.entries_after == 1) {
      // Only the case with the shortened entry gets here: the pass must have written the entry
      // whole again, byte for byte.
      EXPECT_EQ(testsupport::read_file(entry), no_locus);
    }
  }
}

TEST(StaleScan, WithoutVrelFilesThePassStillRunsAndPrintsItsWarnings) {
  ScopedEnv budget("GIT_VREL_RENAME_BUDGET", "0");
  ScratchRepo r;
  r.write("f.txt", "a\n");
  r.commit_all("base");
  r.write("f.txt", "b\n");
  auto repo = testsupport::open_handle(r);
  Timing on;
  testing::internal::CaptureStderr();
  auto got = stale_vrels(repo, ".vrel", {});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_TRUE(got->empty());
  const Counters c = counters_in(err);
  // Counters are printed even when there is nothing to count, and the percentiles of no samples
  // are 0.
  EXPECT_EQ(c.values.at("session.anchors-total"), "0");
  EXPECT_EQ(c.values.at("resolve-anchor.p50-ms"), "0");
  EXPECT_EQ(c.values.at("resolve-anchor.p95-ms"), "0");
  // The line feeds on both sides demand a whole line with other output before it.
  EXPECT_NE(err.find("\n" + kBudgetWarning + "\n"), std::string::npos) << err;
}

// A repository without a commit still opens; the error comes from the pass. Only the start of the
// message is checked, leaving the underlying cause open.
TEST(StaleScan, AnUnbornHeadFailsThePass) {
  ScratchRepo r;
  auto repo = testsupport::open_handle(r);
  auto got = stale_vrels(repo, ".vrel", {});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().chain().starts_with("git: resolve HEAD")) << got.error().chain();
}

// A caller that ran the status probe hands its outcome in: the pass takes
// it as its own (a failed probe makes it read the layers in full, as its
// own failing probe would), and asks for every vrel's result and the vrels
// as loaded; the warnings it prints are handed back too.
TEST_F(StaleScanTest, TheRequestTakesWhatTheCallerAlreadyHas) {
  auto repo = testsupport::open_handle(r_);
  const std::vector<std::string> drifted = {"x-head", "a-work", "m-pending"};

  // The request holds a pointer to this result, so it must outlive the scan.
  const Result<layers::LayerStatus> failed = types::Error::io_message("the probe timed out");
  ScanRequest full;
  full.known_status = &failed;
  full.keep_every_vrel = true;
  full.keep_loaded_vrels = true;
  testing::internal::CaptureStderr();
  auto got = stale_scan(repo, ".vrel", std::move(full));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(names_of(got->vrels), drifted);
  EXPECT_EQ(names_of(got->every_vrel), (std::vector<std::string>{"a-work", "fresh", "m-pending", "none", "x-head"}));
  ASSERT_TRUE(got->corpus);
  EXPECT_EQ(got->corpus->vrels.size(), 5u);
  // Layers come back only on request, and this request did not set `retain_layers`.
  EXPECT_FALSE(got->layers);
  EXPECT_EQ(got->warnings, std::vector<std::string>{kBudgetWarning});
  // Timing is off here, so stderr holds the warning and nothing else: it is printed as well as
  // handed back.
  EXPECT_EQ(err, kBudgetWarning + "\n");

  // A status that calls the tree clean is believed: the work-tree edit is
  // not looked at.
  const Result<layers::LayerStatus> clean = layers::LayerStatus{};
  ScanRequest trusted;
  trusted.known_status = &clean;
  trusted.retain_layers = true;
  auto believed = stale_scan(repo, ".vrel", std::move(trusted));
  ASSERT_TRUE(believed.ok()) << believed.error().chain();
  // a-work drops out because the g.txt edit was its only drift. x-head drifted at HEAD and
  // m-pending's file is absent from HEAD, so neither depends on the status.
  EXPECT_EQ(names_of(believed->vrels), (std::vector<std::string>{"x-head", "m-pending"}));
  EXPECT_TRUE(believed->layers);
  EXPECT_FALSE(believed->corpus);
}

TEST(PercentileMs, IndexIsTruncatedAndMillisecondsRoundHalfUp) {
  // Samples are microseconds. The index is (count - 1) times the fraction, cut down: 2 * 0.50 = 1
  // picks 1500, which rounds up to 2 ms.
  EXPECT_EQ(percentile_ms({100, 1500, 2600}, 0.50), 2u);
  // 2 * 0.95 = 1.9 is cut to 1, again 1500; rounding the index up would pick 2600 and give 3.
  EXPECT_EQ(percentile_ms({100, 1500, 2600}, 0.95), 2u);
  EXPECT_EQ(percentile_ms({}, 0.95), 0u);
  EXPECT_EQ(percentile_ms({499}, 0.5), 0u);
  // 1 * 0.95 is cut to 0 and picks 1499, just under the half, so the result is 1.
  EXPECT_EQ(percentile_ms({1499, 1500}, 0.95), 1u);
  EXPECT_EQ(percentile_ms({1500}, 0.95), 2u);
}

}  // namespace
}  // namespace resolver::engine
