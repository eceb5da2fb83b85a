// One vrel file of tens of thousands of drifting anchors: the JSON report is
// written as it is built, so the run fits in an address space that the
// library's tree of the whole document alone would overflow.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "address_space.hpp"
#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

constexpr int kAnchors = 50000;

TEST(HugeVrel, JsonReportOfEveryDriftFitsABoundedAddressSpace) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  RunOptions in_repo;
  in_repo.env = ScratchRepo::base_env();
  auto made = testsupport::run({"python3", std::string(GIT_VREL_SOURCE_DIR) + "/tests/fixtures/drifting_vrel.py",
                                repo.root().string(), std::to_string(kAnchors), "100", "1000"},
                               in_repo);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // 4 KiB of address space per anchor: the run needs under 3 (with the
  // library's tree of the document it needed over 6); the document itself is
  // 600 bytes per anchor.
  auto r = testsupport::stale_within(repo, 200000, {"--format", "json"}, 600);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out.substr(0, 200);
  EXPECT_EQ(doc["findings"].size(), static_cast<std::size_t>(kAnchors));
  EXPECT_EQ(doc["findings"][0]["status"]["code"], "CHANGED");
}

}  // namespace
