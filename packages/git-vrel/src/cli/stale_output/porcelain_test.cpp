/*
 * Pins the exact rows for one hand-built report, with the layer column on and then off, and the
 * empty text without findings.
 */
#include "cli/stale_output/porcelain.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/machine_fixture.hpp"

namespace {

using namespace cli::stale_output;

TEST(Porcelain, RowsWithAndWithoutTheLayerColumn) {
  auto report = fixture::machine_report();
  // Rows give the anchored place, not the current one: the first MOVED says src/b.rs although its
  // current location is src/c.rs. A similarity of 0.125 rounds up to 13.
  EXPECT_EQ(render_porcelain(report),
            "# porcelain v2\n"
            "CHANGED\tW\tbilling\tsrc/a.rs\t3\t9\n"
            "CHANGED\tH\tbilling\tsrc/a.rs\t3\t9\n"
            "MOVED\tW\tbilling\tsrc/b.rs\t1\t4\n"
            "# fuzzy 60\n"
            "MOVED\t-\tbilling\tsrc/e.rs\t2\t2\n"
            "FILTER_FAILED\t-\tops\tops/secret.bin\t(whole)\t-\n"
            "IO_ERROR\t-\tops\tops/lfs.bin\t1\t1\n"
            "DELETED\t-\tops\tdocs/old.md\t(whole)\t-\n"
            "CHANGED\tH\tops\tops/run.sh\t1\t2\n"
            "# fuzzy 13\n");
  report.layer_column = false;
  const std::string rows = render_porcelain(report);
  // Without the letter, the two CHANGED rows of one anchor are identical, and both stay.
  EXPECT_EQ(rows.substr(0, rows.find("MOVED")),
            "# porcelain v2\n"
            "CHANGED\tbilling\tsrc/a.rs\t3\t9\n"
            "CHANGED\tbilling\tsrc/a.rs\t3\t9\n");
  EXPECT_NE(rows.find("DELETED\tops\tdocs/old.md\t(whole)\t-\n"), std::string::npos);
  EXPECT_EQ(render_porcelain(make_report({})), "") << "no header without findings";
}

}  // namespace
