/*
 * Compares whole rendered reports with literal text, so a changed space, blank line or separator
 * fails a test. Two fixtures carry most of the work: labels_report() feeds the block and one-line
 * forms, and texts_report(), which adds file texts, feeds the stat and patch forms. The form flags
 * are set on a fresh copy of the fixture before rendering. The remaining tests build small reports
 * for terminal escaping, for choosing one finding per anchor, and for the closing line of a clean
 * run.
 */
#include "cli/stale_output/human.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/report_fixture.hpp"

namespace {

using namespace cli::stale_output;
using namespace cli::stale_output::fixture;

FuzzySuccessor successor(std::string path, double similarity, std::uint32_t start, std::uint32_t end) {
  return FuzzySuccessor{std::move(path), similarity, start, end};
}

// Three vrels covering every label of the block form.
StaleReport labels_report() {
  // Two layers drift here, but the block form prints one line, with the label of the deeper one:
  // "changed in the working tree".
  auto changed = anchor("billing", lines("src/b.rs", 2, 3), status::Changed{}, {Layer::Worktree, Layer::Head});
  changed.current = lines("src/b.rs", 2, 3);
  auto moved = anchor("billing", lines("src/c.rs", 1, 3), status::Moved{}, {Layer::Worktree});
  // The current location supplies the "moved to" part. The move of ops/gone.sh below has none and
  // prints a bare "moved".
  moved.current = lines("src/c.rs", 10, 12);
  // A successor at the place the anchor moved to shows up as a match percentage: 0.875 is 87.5%,
  // printed as 88%.
  moved.fuzzy_successors = {successor("src/c.rs", 0.875, 10, 12)};
  auto gone = anchor("billing", lines("src/d.rs", 5, 6), status::Changed{}, {Layer::Head});
  // Only the first successor is printed, as the possible match. Its 0.125 is 12.5% and must print
  // as 13%, which pins halves rounding up: rounding to even would give 12%.
  gone.fuzzy_successors = {successor("src/x.rs", 0.125, 5, 7), successor("src/y.rs", 0.1, 1, 2)};
  // No layer is given, yet the anchor has drifted, so it still gets an entry.
  auto renamed = anchor("ops", whole("lib/old.rs"), status::Moved{});
  renamed.current = whole("lib/new.rs");
  // The texts after the anchors end in different ways. The first has a surplus line feed, yet one
  // blank line stands before the separator; the last keeps its carriage return. The vrel "ops" has
  // no text, so its separator follows the anchor list directly.
  auto report = make_report({
      vrel("billing",
           {anchor("billing", lines("src/a.rs", 1, 4), status::Fresh{}), changed, moved,
            anchor("billing", whole("docs/guide.md"), status::Deleted{}), gone},
           "Billing totals and the invoice renderer agree on rounding.\n\n"),
      vrel("ops",
           {anchor("ops", lines("ops/run.sh", 1, 2), status::ResolvedPendingCommit{}),
            anchor("ops", whole("ops/crypt.bin"), status::ContentUnavailable{reason::FilterFailed{"crypt"}}),
            anchor("ops", whole(".vrel/ops"), status::MergeConflict{}),
            anchor("ops", whole("vendor/lib"), status::Submodule{}),
            anchor("ops", lines("ops/gone.sh", 3, 4), status::Moved{}), renamed,
            anchor("ops", lines("ops/lfs.bin", 1, 1), status::ContentUnavailable{reason::IoError{"denied"}})}),
      vrel("empty", {}, "Nothing yet.\r\n"),
  });
  // Each pair is a vrel name and an anchor index, so these mark src/c.rs and the fresh src/a.rs.
  // The indexes count all anchors of the vrel, fresh ones included.
  report.auto_followed = {{"billing", 2}, {"billing", 0}};
  return report;
}

TEST(HumanReport, BlockForm) {
  // The vrel without anchors still gets its heading, with a placeholder line where the list would
  // be.
  EXPECT_EQ(render_human(labels_report()),
            "## billing\n"
            // What the fix wrote is marked, fresh again or not.
            "- src/a.rs#L1-L4 \u2014 auto-updated\n"
            "- src/b.rs#L2-L3 \u2014 changed in the working tree\n"
            "- src/c.rs#L1-L3 \u2014 moved to src/c.rs#L10-L12 (88% match) \u2014 auto-updated\n"
            "- docs/guide.md \u2014 deleted\n"
            "- src/d.rs#L5-L6 \u2014 changed \u2014 possible match: src/x.rs#L5-L7 (13% similar)\n"
            "\n"
            "Billing totals and the invoice renderer agree on rounding.\n"
            "\n---\n\n"
            "## ops\n"
            "- ops/run.sh#L1-L2 \u2014 resolved, pending commit\n"
            "- ops/crypt.bin \u2014 content unavailable (filter failed)\n"
            "- .vrel/ops \u2014 conflict\n"
            "- vendor/lib \u2014 submodule\n"
            "- ops/gone.sh#L3-L4 \u2014 moved\n"
            "- lib/old.rs \u2014 moved to lib/new.rs\n"
            "- ops/lfs.bin#L1-L1 \u2014 content unavailable (I/O error)\n"
            "\n---\n\n"
            "## empty\n"
            "*Vrel has no anchors*\n"
            "\n"
            "Nothing yet.\r\n");
}

TEST(HumanReport, OneLineForm) {
  auto report = labels_report();
  report.form.oneline = true;
  report.form.stat = true;  // --oneline wins
  // Codes are padded to eight columns and followed by two spaces, so FRESH is followed by five
  // spaces and CONFLICT by two, while longer codes push the address to the right. Headings, texts
  // and move targets are left out. The vrel without anchors adds no line, but the separator before
  // it stays, which is why the output ends with one.
  EXPECT_EQ(render_human(report),
            "FRESH     src/a.rs#L1-L4\n"
            "CHANGED   src/b.rs#L2-L3\n"
            "MOVED     src/c.rs#L1-L3\n"
            "DELETED   docs/guide.md  (whole)\n"
            "CHANGED   src/d.rs#L5-L6\n"
            "\n---\n\n"
            "RESOLVED_PENDING_COMMIT  ops/run.sh#L1-L2\n"
            "FILTER_FAILED  ops/crypt.bin  (whole)\n"
            "CONFLICT  .vrel/ops  (whole)\n"
            "SUBMODULE  vendor/lib  (whole)\n"
            "MOVED     ops/gone.sh#L3-L4\n"
            "MOVED     lib/old.rs  (whole)\n"
            "IO_ERROR  ops/lfs.bin#L1-L1\n"
            "\n---\n\n");
}

// A vrel with a changed, a moved and a deleted anchor, with the texts read at
// their locations; and one whose anchored text was not found, and a binary one.
StaleReport texts_report() {
  // The last argument of lines() is the blob id of the anchored side, here forty equal characters.
  auto changed = anchor("pay", lines("src/b.rs", 2, 4, std::string(40, 'b')), status::Changed{}, {Layer::Worktree});
  changed.current = lines("src/b.rs", 2, 4);
  auto moved = anchor("pay", lines("src/c.rs", 1, 2), status::Moved{});
  moved.current = lines("src/c.rs", 5, 6);
  auto deleted = anchor("pay", whole("docs/guide.md", std::string(40, 'g')), status::Deleted{});
  // Both sides of this anchor hold the same text although its status is Changed. The stat form
  // then counts +0 -0, and the patch form prints the entry without a diff.
  auto same = anchor("pay", lines("src/e.rs", 1, 1), status::Changed{}, {Layer::Index});
  same.current = lines("src/e.rs", 1, 1, std::string(40, 'e'));
  auto lost = anchor("ops", lines("ops/lost.sh", 1, 2, std::string(40, 'l')), status::Changed{}, {Layer::Head});
  // The location is unchanged, so its current text can be read, but the anchored side is set to
  // nullopt below. A message must take the place of a diff.
  lost.current = lost.anchored;
  auto image = anchor("ops", whole("ops/logo.png", std::string(40, 'p')), status::Changed{}, {Layer::Worktree});
  image.current = whole("ops/logo.png");
  auto report = make_report({
      vrel("pay", {anchor("pay", lines("src/a.rs", 1, 4), status::Fresh{}), changed, moved, deleted, same},
           "Payments.\n"),
      vrel("ops", {anchor("ops", lines("ops/run.sh", 1, 2), status::Deleted{}), lost, image}),
  });
  // The total overrides the number of anchors in the result: "pay" lists five but its heading
  // reads "4 of 7". "ops" has no total here, and with all three of its anchors drifting it reads
  // "All anchors".
  report.scoped_anchor_totals = {{"pay", 7}};
  // Keyed by vrel name and anchor index. Index 0 of "pay" is fresh and needs no text. The PNG text
  // is built with an explicit length of 9, since a plain C string would end at its zero byte,
  // after four.
  report.anchored_texts = {
      {{"pay", 1}, SideText{"a\nb\nc\n"}},
      {{"pay", 2}, SideText{"m\n"}},
      {{"pay", 3}, SideText{"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"}},
      {{"pay", 4}, SideText{"same\n"}},
      {{"ops", 0}, SideText{"x\ny\n"}},
      {{"ops", 1}, std::nullopt},
      {{"ops", 2}, SideText{std::string("\x89PNG\0old\n", 9), true}},
  };
  // Keyed by current location, not by anchor. The deleted anchors have no location and so no text
  // here, and their diffs run against a missing file.
  report.texts = {
      {*changed.current, {"a\nB\nc\n"}},
      {*moved.current, {"m\n"}},
      {*same.current, {"same\n"}},
      {*lost.current, {"y\nz\n"}},
      {*image.current, {std::string("\x89PNG\0new\n", 9), true}},
  };
  return report;
}

TEST(HumanReport, StatForm) {
  auto report = texts_report();
  report.form.stat = true;
  report.form.patch = true;  // --stat wins
  // One replaced line counts as +1 -1, and the deleted guide loses all twelve lines. The binary
  // file is counted by lines too, one on each side.
  EXPECT_EQ(render_human(report),
            "4 of 7 anchors in pay are stale:\n"
            "  src/b.rs#L2-L4 | +1 -1\n"
            "  src/c.rs#L1-L2 | moved\n"
            "  docs/guide.md  (whole) | +0 -12\n"
            "  src/e.rs#L1-L1 | +0 -0\n"
            "\n---\n\n"
            "All anchors in ops are stale:\n"
            "  ops/run.sh#L1-L2 | +0 -2\n"
            "  ops/lost.sh#L1-L2 | anchored text not found\n"
            "  ops/logo.png  (whole) | +1 -1\n");
  // Nothing to read for a move.
  const auto diffed = diffed_entries(report);
  // Seven entries drift, four in "pay" and three in "ops"; leaving out the move gives six.
  ASSERT_EQ(diffed.size(), 6u);
  // Index 1 would be src/c.rs if the move had been kept.
  EXPECT_EQ(diffed[1].anchored.path, "docs/guide.md");
}

TEST(HumanReport, PatchForm) {
  auto report = texts_report();
  report.form.patch = true;
  // A diff follows the line of its own entry and ends with a blank line. The fresh anchor has only
  // its line, and so have the move and src/e.rs, whose two texts are equal. A deleted anchor is
  // diffed against nothing, hence the +0,0 in its hunk header.
  EXPECT_EQ(render_human(report),
            "## pay\n"
            "- src/a.rs#L1-L4\n"
            "- src/b.rs#L2-L4 \u2014 changed in the working tree\n"
            "--- src/b.rs#L2-L4 (anchored)\n"
            "+++ src/b.rs#L2-L4\n"
            "@@ -1,3 +1,3 @@\n"
            " a\n"
            "-b\n"
            "+B\n"
            " c\n"
            "\n"
            "- src/c.rs#L1-L2 \u2014 moved to src/c.rs#L5-L6\n"
            "- docs/guide.md \u2014 deleted\n"
            "--- docs/guide.md  (whole) (anchored)\n"
            "+++ (missing)\n"
            "@@ -1,12 +0,0 @@\n"
            "-1\n-2\n-3\n-4\n-5\n-6\n-7\n-8\n-9\n-10\n-11\n-12\n"
            "\n"
            "- src/e.rs#L1-L1 \u2014 changed in the index\n"
            "\n"
            "Payments.\n"
            "\n---\n\n"
            "## ops\n"
            "- ops/run.sh#L1-L2 \u2014 deleted\n"
            "--- ops/run.sh#L1-L2 (anchored)\n"
            "+++ (missing)\n"
            "@@ -1,2 +0,0 @@\n"
            "-x\n"
            "-y\n"
            "\n"
            // Never a diff of two texts that are not the recorded one, never raw bytes.
            "- ops/lost.sh#L1-L2 \u2014 changed\n"
            "Anchored text of ops/lost.sh#L1-L2 not found in history\n"
            "\n"
            "- ops/logo.png \u2014 changed in the working tree\n"
            "Binary files ops/logo.png  (whole) (anchored) and ops/logo.png  (whole) differ\n"
            "\n");
  // Neither stat nor patch is set in a fresh fixture, so this is the block form.
  EXPECT_TRUE(diffed_entries(texts_report()).empty()) << "the block form reads nothing";
}

// A diff shows the files' own text: on a terminal their control characters
// are escaped, as names and why texts are.
TEST(HumanReport, PatchTextIsEscapedOnATerminal) {
  auto changed = anchor("v", lines("a.txt", 1, 1), status::Changed{}, {Layer::Worktree});
  changed.current = lines("a.txt", 1, 1);
  auto report = make_report({vrel("v", {changed})});
  report.form.patch = true;
  report.anchored_texts = {{{"v", 0}, SideText{"plain\tline\n"}}};
  // An escape sequence ended by a bell character, which a terminal would act on if it arrived raw.
  report.texts = {{*changed.current, {"\x1b]52;c;AAAA\x07\n"}}};
  const std::string diff_start = "- a.txt#L1-L1 \u2014 changed in the working tree\n--- a.txt#L1-L1 (anchored)\n"
                                 "+++ a.txt#L1-L1\n@@ -1 +1 @@\n-plain\tline\n+";
  EXPECT_EQ(render_human(report), "## v\n" + diff_start + "\x1b]52;c;AAAA\x07\n\n");
  // Only this flag differs between the two renderings. The escape and bell bytes become visible
  // text, while the tab and the line feeds, which give the diff its layout, stay as they are.
  report.shown.escape = true;
  EXPECT_EQ(render_human(report), "## v\n" + diff_start + "\\x1b]52;c;AAAA\\x07\n\n");
}

TEST(HumanReport, EachAnchorShowsItsDeepestFinding) {
  // The layers are listed out of order, so taking simply the first or the last one would not yield
  // the work tree.
  auto head_only = anchor("v", lines("a", 1, 2), status::Changed{}, {Layer::Head, Layer::Worktree, Layer::Index});
  // Equal ids (a vrel naming one range twice, with two hashes) each keep their own finding.
  auto first = anchor("v", lines("b", 1, 1), status::Deleted{});
  // The index is deeper than HEAD, so of these two the index must win.
  auto second = anchor("v", lines("b", 1, 1), status::Changed{}, {Layer::Index, Layer::Head});
  const std::vector<VrelResolved> results = {vrel("v", {head_only, first, second})};
  const auto findings = build_findings(results);
  const auto shown = display_findings(results[0], findings);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].source, Layer::Worktree);
  EXPECT_TRUE(std::holds_alternative<status::Deleted>(shown[1].status));
  // Both anchors on "b" have the same address. The anchor index is what keeps the deletion and the
  // change apart.
  EXPECT_EQ(shown[1].anchor_index, 1u);
  EXPECT_TRUE(std::holds_alternative<status::Changed>(shown[2].status));
  EXPECT_EQ(shown[2].source, Layer::Index);
  // A drifting anchor without any finding is not shown.
  EXPECT_EQ(display_findings(results[0], {}).size(), 0u);
}

TEST(HumanReport, CleanSummary) {
  // Both nouns take the singular for exactly one, so zero is plural.
  EXPECT_EQ(render_clean_summary(3, 7, false), "0 stale across 3 vrels (7 anchors checked)\n");
  EXPECT_EQ(render_clean_summary(1, 1, true), "\n0 stale across 1 vrel (1 anchor checked)\n");
  EXPECT_EQ(render_clean_summary(0, 0, false), "0 stale across 0 vrels (0 anchors checked)\n");
}

}  // namespace
