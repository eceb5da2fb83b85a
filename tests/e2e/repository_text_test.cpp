// Repository text in the human reports: it cannot issue a CI runner's
// workflow commands (a line that begins with "::"), and on a terminal the
// bidirectional overrides and isolates are escaped as control characters are.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "scratch.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

const std::vector<std::map<std::string, std::optional<std::string>>> kCaches = {
    {{"GIT_VREL_CACHE_V2", "0"}, {"GIT_VREL_CACHE", "0"}},
    {},
};

// A path, an anchored text and a why that each hold would-be commands, and a
// committed range edited in the work tree.
void write_forgeries(ScratchRepo& repo) {
  const std::string path = "::error::p.rs";
  repo.write(path, "::ctx\nold\n::tail\n");
  testsupport::write_vrel(repo, "ci", {testsupport::anchor_over(path, "::ctx\nold\n::tail\n", 1, 3)},
                          "::warning::forged\n  ::error file=x::also\nplain\r::add-mask::x\n");
  repo.commit_all("base");
  repo.write(path, "::ctx\nnew\n::tail\n");
}

const std::string kWhy = "\\x3a:warning::forged\n  \\x3a:error file=x::also\nplain\r\\x3a:add-mask::x\n";
const std::string kBlock = "## ci\n- ::error::p.rs#L1-L3 \u2014 changed in the working tree\n";

TEST(RepositoryText, NoLineOfAHumanReportIsAWorkflowCommand) {
  ScratchRepo repo;
  write_forgeries(repo);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {{"stale"}, 1, kBlock + "\n" + kWhy},
      {{"stale", "ci"}, 1, kBlock + "\n" + kWhy},
      {{"stale", "--oneline"}, 1, "CHANGED   ::error::p.rs#L1-L3\n"},
      {{"stale", "--stat"}, 1, "All anchors in ci are stale:\n  \\x3a:error::p.rs#L1-L3 | +1 -1\n"},
      {{"stale", "--patch"}, 1,
       kBlock + "--- ::error::p.rs#L1-L3 (anchored)\n+++ ::error::p.rs#L1-L3\n@@ -1,3 +1,3 @@\n \\x3a:ctx\n-old\n+new\n"
                " \\x3a:tail\n\n\n" + kWhy},
      {{"list"}, 0, "## ci\n- ::error::p.rs#L1-L3\n\n" + kWhy},
  };
  for (const auto& env : kCaches) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} (caches {})", fmt::join(c.args, " "), env.empty() ? "on" : "off"));
      RunOptions o;
      o.env = env;
      auto r = repo.vrel(c.args, o);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
}

// U+202E reverses the text after it, U+2066..U+2069 isolate it: a terminal
// gets them escaped, a pipe the bytes.
TEST(RepositoryText, BidirectionalControlsAreEscapedOnATerminal) {
  ScratchRepo repo;
  const std::string path = "src/\xe2\x80\xaesr.exe";
  repo.write(path, "one\n");
  testsupport::write_vrel(repo, "bidi", {testsupport::anchor_over(path, "one\n", 1, 1)},
                          "Why \xe2\x81\xa6hidden\xe2\x81\xa9 \xe2\x80\xaa.\n");
  repo.commit_all("base");
  repo.write(path, "two\n");
  const std::string block = "## bidi\n- src/\\u{202e}sr.exe#L1-L1 \u2014 changed in the working tree\n\n"
                            "Why \\u{2066}hidden\\u{2069} \\u{202a}.\n";
  auto shown = repo.vrel_on_terminal({"stale"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.out, block);
  EXPECT_EQ(repo.vrel_on_terminal({"list"}).out, "## bidi\n- src/\\u{202e}sr.exe#L1-L1\n\n"
                                                 "Why \\u{2066}hidden\\u{2069} \\u{202a}.\n");
  EXPECT_EQ(repo.vrel_on_terminal({"tree", path}).out, "- src/\\u{202e}sr.exe\n");
  auto piped = repo.vrel({"stale"});
  EXPECT_EQ(piped.out, "## bidi\n- " + path + "#L1-L1 \u2014 changed in the working tree\n\nWhy \xe2\x81\xa6hidden"
                       "\xe2\x81\xa9 \xe2\x80\xaa.\n");
}

}  // namespace
