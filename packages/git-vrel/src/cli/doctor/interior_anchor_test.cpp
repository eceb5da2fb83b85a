/*
 * Checks the interior-anchor scan, its report text and the scope query against one in-memory
 * fixture of three vrels, so no repository is needed. The fixture mixes anchors outside the root,
 * inside it, equal to it and passing through it with `..`; each test gives the root as a plain
 * string.
 */
#include "cli/doctor/interior_anchor.hpp"

#include <gtest/gtest.h>

namespace {

using cli::interior_anchor::scan_interior_anchors_in;
using cli::interior_anchor::scope_has_interior_anchor_in;

types::Vrel vrel_with(std::vector<std::pair<std::string, types::AnchorExtent>> anchors) {
  types::Vrel v;
  for (auto& [path, extent] : anchors) {
    types::Anchor a;
    a.path = path;
    a.extent = extent;
    v.anchors.emplace_back("id", std::move(a));
  }
  return v;
}

// `.vrel-old/a` shares the root's leading characters but lies beside it, so `clean` must yield
// nothing; a bare prefix match would count it.
vrel::LoadedVrels fixture() {
  return {
      {"billing", vrel_with({{"src/a.rs", types::WholeFile{}}, {".vrel/other", types::LineRange{1, 3}}})},
      {"clean", vrel_with({{".vrel-old/a", types::WholeFile{}}})},
      {"team/pay", vrel_with({{".vrel/../src/lib.rs", types::WholeFile{}}, {".vrel", types::WholeFile{}}})},
  };
}

TEST(InteriorAnchor, ScanKeepsVrelThenAnchorOrder) {
  auto found = scan_interior_anchors_in(".vrel", fixture());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].vrel, "billing");
  EXPECT_EQ(found[0].address, ".vrel/other#L1-L3");
  EXPECT_EQ(found[0].reason,
            "path `.vrel/other` points inside the vrel root `.vrel`; a vrel anchors code, never another vrel document");
  EXPECT_EQ(found[1].vrel, "team/pay");
  EXPECT_EQ(found[1].address, ".vrel/../src/lib.rs");
  // This path leads back out of the root once `..` is applied, yet it is still reported, with a
  // reason of its own.
  EXPECT_NE(found[1].reason.find("contains a `..` traversal"), std::string::npos);
  EXPECT_EQ(found[2].address, ".vrel");
  // Under another root the same anchors pass, even the one holding `..`: that alone does not make
  // an anchor interior.
  EXPECT_TRUE(scan_interior_anchors_in("docs", fixture()).empty());
}

TEST(InteriorAnchor, ReportBlockQuotesTheRootAsWritten) {
  auto found = scan_interior_anchors_in(".vrel/", fixture());
  ASSERT_FALSE(found.empty());
  // The root line keeps the trailing slash, while the vrel file path is joined with a single one.
  EXPECT_EQ(found[0].report_block(".vrel/"),
            "vrel `billing` has an anchor inside the vrel root:\n"
            "  vrel file:    .vrel/billing\n"
            "  anchor:       .vrel/other#L1-L3\n"
            "  vrel root:    .vrel/\n"
            "  why:          path `.vrel/other` points inside the vrel root `.vrel/`; a vrel anchors code, never "
            "another vrel document\n"
            "  fix:          git vrel remove billing .vrel/other#L1-L3\n"
            "                (or `git vrel delete billing` to drop the whole vrel, or hand-edit\n"
            "                 .vrel/billing to remove the offending anchor line)");
}

TEST(InteriorAnchor, ScopeByNames) {
  auto vrels = fixture();
  struct Case {
    std::optional<std::set<std::string>> names;
    bool expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {std::set<std::string>{}, false},
      {std::set<std::string>{"clean"}, false},
      {std::set<std::string>{"clean", "team/pay"}, true},
      {std::set<std::string>{"missing"}, false},
  };
  // `clean` with `team/pay` is true because one interior anchor in scope is enough.
  for (const auto& c : cases) EXPECT_EQ(scope_has_interior_anchor_in(".vrel", vrels, c.names), c.expected);
  EXPECT_FALSE(scope_has_interior_anchor_in(".vrel", {}, std::nullopt));
}

}  // namespace
