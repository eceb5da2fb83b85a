/*
 * Checks how anchors expand into findings and which of those findings count as drift. The first
 * test follows source, locus and current location through build_findings; the second passes one
 * list to drift_count under different exclusions.
 */
#include "cli/stale_output/findings.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/report_fixture.hpp"

namespace {

using namespace cli::stale_output;
using namespace cli::stale_output::fixture;

// The "pay" vrel gives five findings: three for the anchor changed in three layers, one for the
// shift and one for the conflict. Its Fresh anchor and the "clean" vrel give none.
TEST(Findings, OneFindingPerDriftingLayerAndOneForTheRest) {
  auto changed = anchor("pay", lines("src/a.rs", 3, 9), status::Changed{}, {Layer::Worktree, Layer::Index, Layer::Head});
  changed.locus = DriftLocus{DriftLocus::Kind::ChangedAt, std::string(40, 'c')};
  changed.current = lines("src/a.rs", 3, 9);
  auto shifted = anchor("pay", lines("src/b.rs", 1, 2), status::Moved{});
  shifted.current = lines("src/b.rs", 4, 5);
  auto conflict = anchor("pay", lines("src/c.rs", 1, 1), status::MergeConflict{});
  conflict.locus = DriftLocus{DriftLocus::Kind::OrphanedAt, std::string(40, 'd')};
  const std::vector<VrelResolved> results = {
      vrel("clean", {anchor("clean", whole("README.md"), status::Fresh{})}),
      vrel("pay", {changed, anchor("pay", whole("src/f.rs"), status::Fresh{}), shifted, conflict}),
  };

  const auto findings = build_findings(results);
  // An assertion that stops the test, because the checks below index the list up to 4.
  ASSERT_EQ(findings.size(), 5u);
  const std::optional<Layer> expected_sources[] = {Layer::Worktree, Layer::Index, Layer::Head, std::nullopt,
                                                   std::nullopt};
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_EQ(findings[i].source, expected_sources[i]) << i;
    EXPECT_EQ(findings[i].vrel, "pay") << i;
  }
  // Only the HEAD finding carries the commit; a finding without layers keeps the anchor's locus.
  EXPECT_FALSE(findings[0].locus);
  EXPECT_FALSE(findings[1].locus);
  EXPECT_EQ(findings[2].locus, changed.locus);
  EXPECT_EQ(findings[2].anchor_id, "pay:src/a.rs:L3-L9");
  EXPECT_EQ(findings[2].current, changed.current);
  EXPECT_EQ(findings[3].current, shifted.current);
  EXPECT_EQ(findings[4].locus, conflict.locus);
}

// The five findings are one pending, one unavailable, two for the Changed anchor's layers and one
// deleted.
TEST(Findings, DriftCountLeavesOutPendingUnavailableAndAutoFollowed) {
  const std::vector<VrelResolved> results = {vrel(
      "v", {
               anchor("v", lines("a", 1, 1), status::ResolvedPendingCommit{}),
               anchor("v", lines("b", 1, 1), status::ContentUnavailable{reason::LfsNotFetched{}}),
               anchor("v", lines("c", 1, 1), status::Changed{}, {Layer::Worktree, Layer::Head}),
               anchor("v", lines("d", 1, 1), status::Deleted{}),
           })};
  const auto findings = build_findings(results);
  ASSERT_EQ(findings.size(), 5u);
  // Only the pending finding is left out, so unavailable content counts by default.
  EXPECT_EQ(drift_count(findings, false, {}), 4u);
  // Ignoring unavailable content takes away one more: 5 - 1 - 1 = 3.
  EXPECT_EQ(drift_count(findings, true, {}), 3u);
  // A re-anchored anchor counts in none of its layers.
  EXPECT_EQ(drift_count(findings, true, {{"v", 2}}), 1u);
  EXPECT_EQ(drift_count({}, false, {}), 0u);
}

}  // namespace
