// What `git vrel stale --stat` and `--patch` show: the recorded text against
// the text now there, compared as Git stores them, binary content as `git
// diff` shows it, byte for byte from the built binary in scratch repositories,
// with the caches off and on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::expect_stale;
using testsupport::replaced;
using testsupport::ScratchRepo;
using testsupport::StaleExpected;

const std::string kCode = "fn a() {\n  one();\n  two();\n  three();\n}\n\nfn b() {\n  four();\n}\n";
const std::string kGuide = "# Guide\n\nRetries.\n";
const std::string kWhy = "Retries and the ledger agree.";
const std::string kDash = "\xE2\x80\x94";

// billing: src/a.rs#L2-L4 and docs/guide.md, recorded with the real commands
// and committed.
void make_corpus(ScratchRepo& repo) {
  repo.write("src/a.rs", kCode);
  repo.write("docs/guide.md", kGuide);
  ASSERT_TRUE(repo.vrels({{"add", "billing", "src/a.rs#L2-L4", "docs/guide.md"}, {"why", "billing", "-m", kWhy}}));
  repo.commit_all("base");
}

std::string block(const std::string& label) {
  return "## billing\n- docs/guide.md\n- src/a.rs#L2-L4 " + kDash + " " + label + "\n";
}

// Drift a commit made: the recorded text, found in the history, is the
// anchored side; HEAD's text is the other.
TEST(StaleDiff, CommittedDriftShowsTheRecordedText) {
  ScratchRepo repo;
  make_corpus(repo);
  repo.write("src/a.rs", replaced(kCode, "two", "TWO"));
  repo.commit_all("committed drift");
  expect_stale(repo, {"stale", "--stat"}, {1, "1 of 2 anchors in billing are stale:\n  src/a.rs#L2-L4 | +1 -1\n", ""});
  expect_stale(repo, {"stale", "--patch"},
               {1,
                block("changed") +
                    "--- src/a.rs#L2-L4 (anchored)\n+++ src/a.rs#L2-L4\n@@ -1,3 +1,3 @@\n   one();\n-  two();\n"
                    "+  TWO();\n   three();\n\n\n" + kWhy + "\n",
                ""});

  // The text moved by a commit is the same text: nothing to show.
  repo.write("src/a.rs", "fn b() {\n  four();\n}\n\nfn a() {\n  one();\n  two();\n  three();\n}\n");
  repo.commit_all("committed move");
  expect_stale(repo, {"stale", "--patch"}, {1, block("moved to src/a.rs#L6-L8") + "\n" + kWhy + "\n", ""});

  // A whole file changed by a commit; then removed by one.
  repo.write("src/a.rs", kCode);
  repo.write("docs/guide.md", kGuide + "More.\n");
  repo.commit_all("guide grows");
  expect_stale(repo, {"stale", "--stat"},
               {1, "1 of 2 anchors in billing are stale:\n  docs/guide.md  (whole) | +1 -0\n", ""});
  repo.git({"rm", "-q", "docs/guide.md"});
  repo.commit_all("guide goes");
  expect_stale(repo, {"stale", "--stat"},
               {1, "1 of 2 anchors in billing are stale:\n  docs/guide.md  (whole) | +0 -3\n", ""});
}

// A hash that no version holds: the report says so, and shows no diff.
TEST(StaleDiff, RecordedTextNotFoundIsSaidInOneLine) {
  ScratchRepo repo;
  repo.write("src/a.rs", kCode);
  testsupport::write_vrel(repo, "billing", {testsupport::anchor_over("src/a.rs", replaced(kCode, "two", "2"), 2, 4)},
                          kWhy);
  repo.commit_all("hand-written");
  expect_stale(repo, {"stale", "--stat"},
               {1, "All anchors in billing are stale:\n  src/a.rs#L2-L4 | anchored text not found\n", ""});
  expect_stale(repo, {"stale", "--patch"},
               {1,
                "## billing\n- src/a.rs#L2-L4 " + kDash + " changed\nAnchored text of src/a.rs#L2-L4 not found in history\n\n\n" +
                    kWhy + "\n",
                ""});
}

// Recorded for the work tree and not committed yet: the recorded text is where
// the anchor is, so nothing differs.
TEST(StaleDiff, TextNotCommittedYetIsWhereTheAnchorIs) {
  ScratchRepo repo;
  repo.write("f.txt", "a\nb\nc\n");
  repo.commit_all("base");
  repo.write("f.txt", "a\nB\nc\n");
  ASSERT_TRUE(repo.vrels({{"add", "v", "f.txt#L1-L2"}}));
  const std::string summary = "\n0 stale across 1 vrel (1 anchor checked)\n";
  expect_stale(repo, {"stale", "--stat"}, {0, "All anchors in v are stale:\n  f.txt#L1-L2 | +0 -0\n" + summary, ""});
  expect_stale(repo, {"stale", "--patch"}, {0, "## v\n- f.txt#L1-L2 " + kDash + " resolved, pending commit\n" + summary, ""});
}

// In a checkout with CR LF line endings only the real change shows, as `git
// diff` counts it.
TEST(StaleDiff, CrLfCheckoutComparesAsGitStores) {
  ScratchRepo repo;
  repo.git({"config", "core.autocrlf", "true"});
  repo.write("docs/guide.md", "# Guide\r\n\r\nRetries.\r\n");
  ASSERT_TRUE(repo.vrels({{"add", "docs", "docs/guide.md"}}));
  repo.commit_all("base");
  repo.write("docs/guide.md", "# Guide\r\n\r\nRetries.\r\nMore.\r\n");
  EXPECT_EQ(repo.git({"diff", "--numstat"}), "1\t0\tdocs/guide.md\n");
  expect_stale(repo, {"stale", "--stat"}, {1, "All anchors in docs are stale:\n  docs/guide.md  (whole) | +1 -0\n", ""});
  expect_stale(repo, {"stale", "--patch"},
               {1,
                "## docs\n- docs/guide.md " + kDash + " changed in the working tree\n"
                "--- docs/guide.md  (whole) (anchored)\n+++ docs/guide.md  (whole)\n@@ -1,3 +1,4 @@\n # Guide\n \n"
                " Retries.\n+More.\n\n",
                ""});
}

// Binary content is one line, as `git diff` says it; a text file's bytes are
// shown as they are to a pipe and escaped on a terminal.
TEST(StaleDiff, BinaryContentIsNeverPrinted) {
  ScratchRepo repo;
  const std::string image = std::string("\x89PNG\r\n\x1a\n\0\0", 10);
  repo.write("logo.png", image);
  ASSERT_TRUE(repo.vrels({{"add", "art", "logo.png"}}));
  repo.commit_all("base");
  repo.write("logo.png", image + "\x1b]52;c;AAAA\x07\x1b[2J");
  // Git's own words, which the report follows with its own names.
  const std::string git_diff = repo.git({"diff", "logo.png"});
  EXPECT_TRUE(git_diff.ends_with("\nBinary files a/logo.png and b/logo.png differ\n")) << git_diff;
  const std::string report = "## art\n- logo.png " + kDash + " changed in the working tree\n"
                             "Binary files logo.png  (whole) (anchored) and logo.png  (whole) differ\n\n";
  expect_stale(repo, {"stale", "--patch"}, {1, report, ""});
  auto shown = repo.vrel_on_terminal({"stale", "--patch"});
  EXPECT_EQ(shown.out, report);

  // A text file with control characters: raw to a pipe, as `git diff` prints
  // it; escaped on a terminal.
  repo.git({"checkout", "-q", "--", "logo.png"});
  repo.write("notes.txt", "title\n");
  ASSERT_TRUE(repo.vrels({{"add", "notes", "notes.txt"}}));
  repo.commit_all("notes");
  repo.write("notes.txt", "title\x1b]0;owned\x07\n");
  const std::string head = "## notes\n- notes.txt " + kDash + " changed in the working tree\n"
                           "--- notes.txt  (whole) (anchored)\n+++ notes.txt  (whole)\n@@ -1 +1 @@\n-title\n+title";
  expect_stale(repo, {"stale", "--patch"}, {1, head + "\x1b]0;owned\x07\n\n", ""});
  EXPECT_EQ(repo.vrel_on_terminal({"stale", "--patch"}).out, head + "\\x1b]0;owned\\x07\n\n");
}

}  // namespace
