/*
 * Pins the exact text of error reports: blank lines, the heading above the steps, bash fences, and
 * the choice between a structured report and a plain chain.
 */
#include "cli/output/error.hpp"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(RenderError, LaysOutHeaderWhatHappenedAndSteps) {
  struct Case {
    CliError e;
    std::string report;
  };
  // An empty what-happened text still leaves the blank line after the header. Step text is not
  // trimmed, so one that ends in a line feed gets an empty line before the closing fence.
  const std::vector<Case> cases = {
      {{"add", "sum.", "what.", {}}, "git vrel add: sum.\n\nwhat."},
      {{"add", "sum.", "", {}}, "git vrel add: sum.\n\n"},
      {{"add", "sum.", "what.", {NextStep::prose("Do it."), NextStep::bash("git status")}},
       "git vrel add: sum.\n\nwhat.\n\n## What to do next\n\nDo it.\n\n```bash\ngit status\n```"},
      {{"why", "s", "w", {NextStep::bash("a\nb\n")}}, "git vrel why: s\n\nw\n\n## What to do next\n\n```bash\na\nb\n\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(error::render_error(c.e), c.report);
}

TEST(CommandError, ReportsPlainErrorsAsAChain) {
  CommandError plain(types::Error::io_message("inner").context("outer"));
  EXPECT_EQ(plain.report(), "error: outer: inner");
  CommandError structured(CliError{"remove", "s", "w", {}});
  EXPECT_EQ(structured.report(), "git vrel remove: s\n\nw");
  EXPECT_EQ(structured.cli_error()->display(), "git vrel remove: s");
}

}  // namespace
}  // namespace cli
