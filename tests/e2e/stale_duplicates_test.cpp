// A vrel file can list one place twice with different hashes (a hand edit or
// a union merge leaves that): each line is judged on its own hash, and every
// form of the report tells the same story with the same exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::anchor_over;
using testsupport::expect_stale;
using testsupport::ScratchRepo;
using testsupport::StaleExpected;

const std::string kOld = "one\ntwo\nthree\nfour\n";
const std::string kNew = "ONE\ntwo\nthree\nfour\n";
const std::string kDash = "\xE2\x80\x94";

// f.txt committed as kOld, then as kNew; the vrel "dup" lists f.txt#L1-L2
// twice: first with the hash of the old text (drifted by the commit), then
// with that of the new one (fresh).
void make_duplicates(ScratchRepo& repo) {
  repo.write("f.txt", kOld);
  repo.commit_all("old");
  repo.write("f.txt", kNew);
  testsupport::write_vrel(repo, "dup", {anchor_over("f.txt", kOld, 1, 2), anchor_over("f.txt", kNew, 1, 2)}, "Why.");
  repo.commit_all("new");
}

TEST(StaleDuplicates, EachLineIsJudgedOnItsOwnHashInEveryForm) {
  ScratchRepo repo;
  make_duplicates(repo);
  const std::string blob = repo.git({"rev-parse", "HEAD:f.txt"}).substr(0, 40);
  auto location = [](const std::string& blob) {
    return "{\n        \"blob\": " + blob +
           ",\n        \"extent\": {\n          \"end\": 2,\n          \"kind\": \"lines\",\n"
           "          \"start\": 1\n        },\n        \"path\": \"f.txt\"\n      }";
  };
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{}, "## dup\n- f.txt#L1-L2 " + kDash + " changed\n- f.txt#L1-L2\n\nWhy.\n"},
      {{"--oneline"}, "CHANGED   f.txt#L1-L2\nFRESH     f.txt#L1-L2\n"},
      // The drifted line's own recorded text against HEAD's.
      {{"--stat"}, "1 of 2 anchors in dup are stale:\n  f.txt#L1-L2 | +1 -1\n"},
      {{"--patch"}, "## dup\n- f.txt#L1-L2 " + kDash +
                        " changed\n--- f.txt#L1-L2 (anchored)\n+++ f.txt#L1-L2\n@@ -1,2 +1,2 @@\n-one\n+ONE\n two\n\n"
                        "- f.txt#L1-L2\n\nWhy.\n"},
      {{"--format", "porcelain"}, "# porcelain v2\nCHANGED\tH\tdup\tf.txt\t1\t2\n"},
      {{"--format", "junit"},
       "<testsuite name=\"git-vrel\" tests=\"1\" failures=\"1\">\n"
       "  <testcase classname=\"dup\" name=\"f.txt#L1-L2 [H]\"><failure message=\"CHANGED\"/></testcase>\n"
       "</testsuite>\n"},
      {{"--format", "github-actions"}, "::error file=f.txt,line=1::CHANGED [H]\n"},
      {{"--format", "json"},
       "{\n  \"findings\": [\n    {\n      \"anchored\": " + location("\"" + blob + "\"") +
       ",\n      \"auto_followed\": false,\n"
       // The work tree is the deepest layer looked at.
       "      \"current\": " + location("null") + ",\n      \"fuzzy_successors\": [],\n      \"locus\": null,\n"
       "      \"moved_to\": null,\n      \"source\": \"HEAD\",\n      \"status\": {\n        \"code\": \"CHANGED\"\n"
       "      },\n      \"vrel\": \"dup\"\n    }\n  ],\n  \"schema_version\": 2,\n  \"vrel\": \"dup\"\n}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"stale"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_stale(repo, args, {1, c.out, ""});
    // Named, the vrel is resolved as it is, without the full scan's backfill.
    std::vector<std::string> named = args;
    named.push_back("dup");
    expect_stale(repo, named, {1, c.out, ""});
    args.push_back("--no-exit-code");
    expect_stale(repo, args, {0, c.out, ""});
  }
}

// Both lines fresh, or both drifted: the counts see two anchors.
TEST(StaleDuplicates, TwoFreshOrTwoDriftedLinesAreCountedApart) {
  ScratchRepo repo;
  repo.write("f.txt", kNew);
  testsupport::write_vrel(repo, "dup", {anchor_over("f.txt", kNew, 1, 2), anchor_over("f.txt", kNew, 1, 2)}, "Why.");
  repo.commit_all("same hash twice");
  expect_stale(repo, {"stale"}, {0, "0 stale across 1 vrel (2 anchors checked)\n", ""});

  repo.write("f.txt", "zero\nONE\nTWO\nthree\nfour\n");
  expect_stale(repo, {"stale", "--format", "porcelain"},
               {1, "# porcelain v2\nCHANGED\tW\tdup\tf.txt\t1\t2\nCHANGED\tW\tdup\tf.txt\t1\t2\n", ""});
  expect_stale(repo, {"stale"},
               {1,
                "## dup\n- f.txt#L1-L2 " + kDash + " changed in the working tree\n- f.txt#L1-L2 " + kDash +
                    " changed in the working tree\n\nWhy.\n",
                ""});
}

}  // namespace
