// A filter driver that fails every request: where the work tree is not the
// layer judged, a failed read of it only means the work tree does not hold the
// recorded text (the run goes on); where it is, the anchor's content is
// unavailable. The same with the caches off and on.
#include <gtest/gtest.h>

#include <string>

#include "filters.hpp"
#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::expect_stale;
using testsupport::ScratchRepo;

const std::string kDash = "\xE2\x80\x94";

TEST(StaleFilterFailure, AFailedWorkTreeReadNeverEndsTheRun) {
  ScratchRepo repo;
  const std::string recorded = "one\ntwo\nthree\n";
  // Committed while the driver is not configured: Git stores the bytes as they are.
  repo.write(".gitattributes", "*.r filter=broken\n");
  repo.write("a.r", recorded);
  testsupport::write_vrel(repo, "v", {testsupport::anchor_over("a.r", recorded, 2, 3)}, "Why.");
  repo.commit_all("recorded");
  repo.write("a.r", "one\nTWO\nthree\n");
  repo.commit_all("changed");
  repo.git({"config", "filter.broken.process", testsupport::fixture_filter("refuse")});

  // The pending-commit check reads the work tree whatever the layer mode.
  const std::string changed = "## v\n- a.r#L2-L3 " + kDash + " changed\n\nWhy.\n";
  expect_stale(repo, {"stale", "--head"}, {1, changed, ""});
  expect_stale(repo, {"stale", "--staged"}, {1, changed, ""});
  expect_stale(repo, {"stale", "--staged", "--format", "porcelain"}, {1, "# porcelain v2\nCHANGED\tH\tv\ta.r\t2\t3\n", ""});

  // Where the work tree is judged, its content cannot be had through the
  // driver, clean or edited.
  const std::string unavailable = "## v\n- a.r#L2-L3 " + kDash + " content unavailable (filter failed)\n\nWhy.\n";
  expect_stale(repo, {"stale"}, {1, unavailable, ""});
  repo.write("a.r", "one\nTWO\nTHREE\n");
  expect_stale(repo, {"stale"}, {1, unavailable, ""});
  expect_stale(repo, {"stale", "--format", "porcelain"}, {1, "# porcelain v2\nFILTER_FAILED\t-\tv\ta.r\t2\t3\n", ""});
  expect_stale(repo, {"stale", "--head"}, {1, changed, ""});
}

}  // namespace
