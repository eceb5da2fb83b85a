/*
 * Checks the JSON report both as exact text and as parsed data. One test pins the full layout of a
 * two-finding document; the others look at single fields through printed(), at number formatting,
 * at delivery in pieces and at paths that need escaping or repair. Most of the findings come from
 * the shared machine_report() fixture and are picked by position, so reordering that fixture
 * breaks the indexes used here.
 */
#include "cli/stale_output/json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/stale_output/machine_fixture.hpp"

namespace {

using namespace cli::stale_output;
using nlohmann::json;

TEST(Json, DocumentShape) {
  // The results stay untouched while the findings are cut down. This is why the document is named
  // "billing" although its second finding belongs to "ops".
  auto report = fixture::machine_report();
  // Two findings: one moved with a near match, one unavailable.
  report.findings = {report.findings[2], report.findings[4]};
  EXPECT_EQ(render_json(report), R"({
  "findings": [
    {
      "anchored": {
        "blob": null,
        "extent": {
          "end": 4,
          "kind": "lines",
          "start": 1
        },
        "path": "src/b.rs"
      },
      "auto_followed": false,
      "current": {
        "blob": null,
        "extent": {
          "end": 13,
          "kind": "lines",
          "start": 10
        },
        "path": "src/c.rs"
      },
      "fuzzy_successors": [
        {
          "confidence": 0.6,
          "extent": {
            "end": 13,
            "kind": "lines",
            "start": 10
          },
          "path": "src/c.rs"
        },
        {
          "confidence": 0.55,
          "extent": {
            "end": 4,
            "kind": "lines",
            "start": 1
          },
          "path": "src/d.rs"
        }
      ],
      "locus": null,
      "moved_to": {
        "confidence": 0.6,
        "extent": {
          "end": 13,
          "kind": "lines",
          "start": 10
        },
        "path": "src/c.rs"
      },
      "source": "WORKTREE",
      "status": {
        "code": "MOVED"
      },
      "vrel": "billing"
    },
    {
      "anchored": {
        "blob": null,
        "extent": {
          "kind": "whole"
        },
        "path": "ops/secret.bin"
      },
      "auto_followed": false,
      "current": null,
      "fuzzy_successors": [],
      "locus": null,
      "moved_to": null,
      "source": null,
      "status": {
        "code": "CONTENT_UNAVAILABLE",
        "detail": {
          "filter": "crypt"
        },
        "reason": "FILTER_FAILED"
      },
      "vrel": "ops"
    }
  ],
  "schema_version": 2,
  "vrel": "billing"
}
)");
  EXPECT_EQ(render_json(make_report({})), "") << "no document without findings";
}

// One finding as the document prints it, read back.
json printed(const Finding& f, const AutoFollowed& auto_followed) {
  // The report has no results, so the document's own "vrel" is empty; only the one finding is
  // handed back.
  StaleReport report;
  report.findings = {f};
  report.auto_followed = auto_followed;
  return json::parse(render_json(report))["findings"][0];
}

TEST(Json, FindingFields) {
  using namespace fixture;
  const auto report = machine_report();
  const auto& f = report.findings;
  const AutoFollowed none;
  EXPECT_EQ(printed(f[0], none)["anchored"]["blob"], std::string(40, 'a'));
  EXPECT_EQ(printed(f[0], none)["source"], "WORKTREE");
  EXPECT_EQ(printed(f[1], none)["source"], "HEAD");
  // The pair of vrel name and anchor index is what marks a finding as followed.
  EXPECT_EQ(printed(f[0], AutoFollowed{{f[0].vrel, f[0].anchor_index}})["auto_followed"], true);
  EXPECT_EQ(printed(f[0], none)["moved_to"], nullptr) << "only a move has a destination";
  // This move has no near match, so "confidence" must be absent. Comparing whole objects would
  // also catch a null there.
  EXPECT_EQ(printed(f[3], none)["moved_to"], json::parse(R"({"extent":{"end":5,"kind":"lines","start":5},
                                                                   "path":"src/e.rs"})"));
  EXPECT_EQ(printed(f[5], none)["status"],
            json::parse(R"({"code":"CONTENT_UNAVAILABLE","detail":{"message":"refusing to read `../x`"},
                            "reason":"IO_ERROR"})"));
  // Statuses other than unavailable content have neither "detail" nor "reason".
  EXPECT_EQ(printed(f[6], none)["status"], json::parse(R"({"code":"DELETED"})"));

  // Copied because the report is const and its finding needs a locus.
  Finding located = f[7];
  located.locus = DriftLocus{DriftLocus::Kind::ChangedAt, std::string(40, 'c')};
  EXPECT_EQ(printed(located, none)["locus"], json::parse(R"({"changed_in":")" + std::string(40, 'c') + "\"}"));
  // The same commit moves to another key once the kind is no longer ChangedAt.
  located.locus->kind = DriftLocus::Kind::OrphanedAt;
  EXPECT_EQ(printed(located, none)["locus"], json::parse(R"({"deleted_in":")" + std::string(40, 'c') + "\"}"));
}

TEST(Json, SimilaritiesInTheirShortestForm) {
  using namespace fixture;
  auto a = anchor("v", lines("a", 1, 1), status::Changed{}, {Layer::Head});
  // Four doubles with different demands: 0.1 + 0.2 needs 17 significant digits to read back
  // unchanged, 2/3 needs 16, NaN has no JSON form and becomes null, and 1.0 must keep its fraction
  // so that it still reads as a floating-point number.
  a.fuzzy_successors = {{"b", 0.1 + 0.2, 1, 1}, {"c", 2.0 / 3.0, 1, 1}, {"d", std::nan(""), 1, 1}, {"e", 1.0, 1, 1}};
  const std::string doc = render_json(make_report({vrel("v", {a})}));
  EXPECT_NE(doc.find("\"confidence\": 0.30000000000000004,"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"confidence\": 0.6666666666666666,"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"confidence\": null,"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"confidence\": 1.0,"), std::string::npos) << doc;
}

// A long report reaches its reader in pieces, and the pieces make the one
// document.
TEST(Json, ALongReportIsWrittenInPieces) {
  using namespace fixture;
  std::vector<VrelResolved> results;
  // 300 vrels with ten anchors each, drifting in one layer, give 3000 findings.
  for (int v = 0; v < 300; ++v) {
    std::vector<resolver::engine::anchor::AnchorResolved> anchors;
    for (std::uint32_t n = 1; n <= 10; ++n)
      anchors.push_back(anchor("v" + std::to_string(v), lines("src/a.rs", n, n), status::Changed{}, {Layer::Head}));
    results.push_back(vrel("v" + std::to_string(v), anchors));
  }
  const auto report = make_report(results);
  std::vector<std::string> pieces;
  // Each piece is copied into a string of its own, since the view points into a buffer that is
  // reused for the next one.
  render_json_to(report, [&](std::string_view piece) { pieces.emplace_back(piece); });
  // Every piece but the last holds at least 65536 bytes, so eleven pieces mean more than 655,360
  // bytes of document.
  EXPECT_GT(pieces.size(), 10u);
  std::string joined;
  for (const auto& p : pieces) joined += p;
  // With exceptions turned off, bad input gives a discarded value, which the next line can report
  // as a plain test failure.
  const json parsed = json::parse(joined, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["findings"].size(), 3000u);
  // The library keeps object keys sorted and indents by two here, so equal bytes prove key order,
  // layout and clean joins between pieces all at once.
  EXPECT_EQ(joined, parsed.dump(2) + "\n");
}

TEST(Json, AnyPathGivesAParsableDocument) {
  using namespace fixture;
  // Holds separators, a percent sign, a tab, a line feed, a quote, a backslash and a control
  // character. All are valid UTF-8 and must come back unchanged.
  const std::string odd = "src/a,b:c%d\te\nf\"g\\h\x01.rs";
  auto moved = anchor("v", lines("src/ok.rs", 1, 1), status::Moved{}, {Layer::Worktree});
  moved.current = lines(odd, 3, 3);
  auto broken = anchor("v", whole("bad\xff\xfe.bin"), status::Deleted{});
  const std::string doc = render_json(make_report({vrel("v", {moved, broken})}));
  const json parsed = json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc;
  EXPECT_EQ(parsed["findings"][0]["current"]["path"], odd);
  // Neither 0xFF nor 0xFE can occur in UTF-8, and each is replaced on its own, so two bad bytes
  // give two U+FFFD.
  EXPECT_EQ(parsed["findings"][1]["anchored"]["path"], "bad\xEF\xBF\xBD\xEF\xBF\xBD.bin");
}

}  // namespace
