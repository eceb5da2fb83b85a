// `git vrel list`: targets, search, paging, the three output forms and the
// batch form, byte for byte from the built binary.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

// Three vrels: a whole-file and a range anchor with a two-line why, a vrel
// without anchors or why, and one sharing src/a.rs.
void write_corpus(ScratchRepo& repo) {
  // Neither `docs/auth.md` nor `src/login.rs` is ever written to the work tree, so a test that
  // finds them proves that matching runs on the anchors' text and not on the disk. The empty line
  // ends the anchors, and what follows it is the why.
  repo.write(".vrel/auth-flow",
             "docs/auth.md rk64:1\nsrc/login.rs#L10-L42 rk64:2\n\nLogin and refresh agree.\nSecond line here.\n");
  // Only the separator line: no anchors and no why. The block form still shows this vrel, while
  // the forms that print one row per anchor have nothing to print for it.
  repo.write(".vrel/bare", "\n");
  repo.write(".vrel/billing/ledger", "src/a.rs#L20-L25 rk64:3\nsrc/a.rs#L50-L60 rk64:4\ndocs rk64:5\n\nLedger.\n");
  repo.write("src/a.rs", "a\n");
  // On disk but in no anchor. It separates a target that exists and matches nothing, which
  // succeeds, from one that does not exist at all, which is an error.
  repo.write("src/unanchored.rs", "u\n");
}

std::string no_match(const std::string& joined) {
  return "git vrel list: `" + joined + "` did not match any vrel, file, or path.\n\n"
         "The following arguments did not match a vrel name, a file path, or a path-index entry: `" + joined +
         "`. Git-vrel resolves positional arguments as vrel names, file paths, or globs.\n\n"
         "## What to do next\n\nCheck the spelling or list available vrels.\n\n```bash\ngit vrel list\n```\n";
}

TEST(List, EveryOutputForm) {
  ScratchRepo repo;
  write_corpus(repo);
  auto blocks = repo.vrel({"list"});
  EXPECT_EQ(blocks.exit_code, 0) << blocks.err;
  EXPECT_EQ(blocks.err, "");
  // Blocks come in name order, with the `---` rule only between them, so the last block ends with
  // its own text. A pipe gets the why unchanged, both lines of it.
  EXPECT_EQ(blocks.out,
            "## auth-flow\n- docs/auth.md\n- src/login.rs#L10-L42\n\nLogin and refresh agree.\nSecond line here.\n"
            "\n---\n\n"
            "## bare\n*Vrel has no anchors*\n"
            "\n---\n\n"
            "## billing/ledger\n- src/a.rs#L20-L25\n- src/a.rs#L50-L60\n- docs\n\nLedger.\n");

  // A whole-file anchor has no lines and is written as 0-0, which cannot be confused with a range
  // since those start at 1.
  const std::string rows =
      "auth-flow\tdocs/auth.md\t0-0\nauth-flow\tsrc/login.rs\t10-42\n"
      "billing/ledger\tsrc/a.rs\t20-25\nbilling/ledger\tsrc/a.rs\t50-60\nbilling/ledger\tdocs\t0-0\n";
  EXPECT_EQ(repo.vrel({"list", "--porcelain"}).out, rows);

  const std::string oneline =
      "`auth-flow` `docs/auth.md`\n`auth-flow` `src/login.rs#L10-L42`\n"
      "`billing/ledger` `src/a.rs#L20-L25`\n`billing/ledger` `src/a.rs#L50-L60`\n`billing/ledger` `docs`\n";
  EXPECT_EQ(repo.vrel({"list", "--oneline"}).out, oneline);
  // With both flags given, `--oneline` wins and the flags do not combine.
  EXPECT_EQ(repo.vrel({"list", "--oneline", "--porcelain"}).out, oneline);
}

TEST(List, Targets) {
  ScratchRepo repo;
  write_corpus(repo);
  struct Case {
    std::vector<std::string> targets;
    std::string out;
  };
  const std::string none = "No vrels match the filters.\n";
  const Case cases[] = {
      // A vrel's name lists that vrel, even where a path of that name is anchored.
      {{"billing/ledger"}, "billing/ledger\tsrc/a.rs\t20-25\nbilling/ledger\tsrc/a.rs\t50-60\nbilling/ledger\tdocs\t0-0\n"},
      // A name-shaped text that names no vrel is an anchored path, exactly.
      {{"docs"}, "billing/ledger\tsrc/a.rs\t20-25\nbilling/ledger\tsrc/a.rs\t50-60\nbilling/ledger\tdocs\t0-0\n"},
      {{"docs/auth.md"}, "auth-flow\tdocs/auth.md\t0-0\nauth-flow\tsrc/login.rs\t10-42\n"},
      // Ranges overlap inclusively; a whole-file anchor matches every range.
      {{"src/a.rs#L10-L20"}, "billing/ledger\tsrc/a.rs\t20-25\nbilling/ledger\tsrc/a.rs\t50-60\nbilling/ledger\tdocs\t0-0\n"},
      {{"src/a.rs#L26-L49"}, none},
      {{"docs/auth.md#L1-L1"}, "auth-flow\tdocs/auth.md\t0-0\nauth-flow\tsrc/login.rs\t10-42\n"},
      // Globs run over anchored paths.
      {{"src/*.rs"}, "auth-flow\tdocs/auth.md\t0-0\nauth-flow\tsrc/login.rs\t10-42\n"
                     "billing/ledger\tsrc/a.rs\t20-25\nbilling/ledger\tsrc/a.rs\t50-60\nbilling/ledger\tdocs\t0-0\n"},
      // Existing files and directories nothing anchors match nothing, silently.
      {{"src/unanchored.rs", "src", "src/unanchored.rs#L1-L2"}, none},
      {{"auth-flow", "bare"}, "auth-flow\tdocs/auth.md\t0-0\nauth-flow\tsrc/login.rs\t10-42\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"list", "--porcelain"};
    args.insert(args.end(), c.targets.begin(), c.targets.end());
    SCOPED_TRACE(c.targets.front());
    auto r = repo.vrel(args);
    // Matching nothing is a success here; only a target that cannot be resolved makes the command
    // fail.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(List, TargetsThatFail) {
  ScratchRepo repo;
  write_corpus(repo);
  struct Case {
    std::vector<std::string> targets;
    std::string err;
  };
  // The first case mixes in `auth-flow`, which does match: the message names only the targets that
  // failed, in the order given, and the good one prints nothing. In the last case the bad glob's
  // error replaces the report about `nowhere.rs`, so the two kinds of failure are never mixed.
  const Case cases[] = {
      {{"auth-flow", "nowhere.rs", "z/*.md"}, no_match("nowhere.rs`, `z/*.md")},
      // A glob never falls back to the files on disk.
      {{"src/*.txt"}, no_match("src/*.txt")},
      // An address is never a glob.
      {{"src/*.rs#L1-L2"}, no_match("src/*.rs#L1-L2")},
      {{"src/a.rs#L0-L3"}, "error: anchor start must be at least 1\n"},
      {{"src/a.rs#L5"}, "error: invalid anchor `src/a.rs#L5`; expected <path>#L<start>-L<end>\n"},
      // The first failing target ends the classification.
      {{"nowhere.rs", "src/[a"}, "error: parse error: invalid glob `src/[a`: unclosed character class; missing ']'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.targets.begin(), c.targets.end());
    SCOPED_TRACE(c.targets.front());
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(List, SearchAndPaging) {
  ScratchRepo repo;
  write_corpus(repo);
  // The why has a CRLF inside it. `^First\.$` below can match only if the carriage return does not
  // count as part of the line.
  repo.write(".vrel/zeta", "z.rs#L1-L2 rk64:6\n\nFirst.\r\nSecond thing.\n");
  struct Case {
    std::vector<std::string> args;
    std::string names;  // the "## " lines of the blocks, or "none"
  };
  // Search ignores case unless the pattern turns that off with `(?-i)`, and `^` and `$` match at
  // each line. "whole" stands nowhere in the files, yet finds the two vrels with a whole-file
  // anchor, so the searched text marks such anchors. Paging comes after the search: "ledger|zeta"
  // finds two vrels and offset 1 leaves the second.
  const Case cases[] = {
      {{"--search", "AUTH"}, "auth-flow"},
      {{"--search", "(?-i)AUTH"}, "none"},
      {{"--search", "whole"}, "auth-flow billing/ledger"},
      {{"--search", "^Second"}, "auth-flow zeta"},
      {{"--search", "^First\\.$"}, "zeta"},
      {{"--search", "#L50-L60$"}, "billing/ledger"},
      {{"--search", "ledger|zeta", "--offset", "1"}, "zeta"},
      // The offset counts vrels; a vrel without anchors counts too.
      {{"--offset", "1", "--limit", "1"}, "bare"},
      {{"--offset", "5"}, "none"},
      {{"--limit", "0"}, "none"},
      {{"--offset", "2", "--limit", "7"}, "billing/ledger zeta"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"list"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The option's value, since the option itself repeats between cases.
    SCOPED_TRACE(c.args[1]);
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string names;
    // The first heading starts the output and has no line feed before it, so 3 characters are
    // skipped; later ones are found by "\n## " and 4 are skipped. Looking for the line feed keeps
    // a "## " in the middle of a line from counting as a heading.
    for (std::size_t at = r.out.find("## "); at != std::string::npos; at = r.out.find("\n## ", at)) {
      at += at == 0 ? 3 : 4;
      names += (names.empty() ? "" : " ") + r.out.substr(at, r.out.find('\n', at) - at);
    }
    // Set only for the exact message, so output that is empty or otherwise lacks headings leaves
    // `names` empty and fails a case that expects "none".
    if (r.out == "No vrels match the filters.\n") names = "none";
    EXPECT_EQ(names, c.names);
  }

  auto bad = repo.vrel({"list", "--search", "a(b"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "git vrel list: `--search` regex is invalid.\n\nThe regex `a(b` failed to compile: missing ): a(b\n\n"
            "## What to do next\n\nTry a simpler pattern or check for unescaped special characters.\n\n"
            "```bash\ngit vrel list --search \"pattern\"\n```\n");
}

TEST(List, ConflictedVrelFiles) {
  ScratchRepo repo;
  repo.write("src/a.rs", "a\n");
  repo.write(".vrel/calm", "src/a.rs rk64:1\n");
  repo.merge_conflict(".vrel/torn", "src/a.rs rk64:1\n", "src/a.rs rk64:2\n", "src/a.rs rk64:3\n");
  // Conflicted by its text alone: this file is just written, with no merge behind it. `torn` goes
  // through a merge, so the two cover both signs that the error message names.
  repo.write(".vrel/marked", "<<<<<<< ours\nsrc/a.rs rk64:1\n=======\nsrc/a.rs rk64:2\n>>>>>>> theirs\n");
  // Without targets a single conflicted vrel stops the whole listing; even `calm` is not printed.
  // The report sorts the names, as `marked` comes first though it was made last.
  auto r = repo.vrel({"list"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "git vrel list: vrel `marked`, `torn` is in a Git conflict state.\n\n"
            "The vrel file(s) `marked`, `torn` have an unresolved merge (unmerged index entry or "
            "`<<<<<<<`/`>>>>>>>` markers). git-vrel refuses to list conflict-marker content as valid vrel data.\n\n"
            "## What to do next\n\n```bash\ngit status .vrel\n```\n\n"
            "Resolve the merge conflict in the vrel file(s), then retry.\n");
  // With targets, or in batch form, conflicted vrels are simply not there.
  EXPECT_EQ(repo.vrel({"list", "--porcelain", "src/a.rs"}).out, "calm\tsrc/a.rs\t0-0\n");
  RunOptions in;
  in.input = "src/a.rs\n";
  EXPECT_EQ(repo.vrel({"list", "--porcelain", "--batch"}, in).out, "calm\tsrc/a.rs\t0-0\n");
  // Left out of the corpus, a conflicted vrel cannot be found by its own name either, so the
  // target is reported as unmatched and not as conflicted.
  EXPECT_EQ(repo.vrel({"list", "torn"}).err, no_match("torn"));
}

TEST(List, Batch) {
  ScratchRepo repo;
  repo.write(".vrel/v", "a.rs rk64:1\nb.rs#L1-L9 rk64:2\n");
  repo.write(".vrel/w", "c.rs#L1-L2 rk64:3\nc.rs#L50-L60 rk64:4\n");
  repo.write(".vrel/x", "c.rs rk64:5\n");
  struct Case {
    // For the `bad` cases further down, `out` holds the expected error text and standard output
    // must be empty.
    std::string input, out;
  };
  // Unlike a positional target, a range query here ignores whole-file anchors of its own path but
  // keeps those of others: `b.rs#L9-L9` still prints `a.rs` 0-0. A query that finds nothing prints
  // "no vrels", while one that finds only vrels already printed stays silent. Blank lines are
  // skipped and a trailing CR is dropped, but leading spaces belong to the path, so "  a.rs" finds
  // nothing.
  const Case cases[] = {
      // Range queries drop the whole-file anchors of the queried path.
      {"a.rs#L1-L2\na.rs#L5-L6\n", "v\tb.rs\t1-9\n"},
      {"a.rs\n", "v\ta.rs\t0-0\nv\tb.rs\t1-9\n"},
      {"a.rs#L3-L4\nb.rs\n", "v\tb.rs\t1-9\n"},
      // A vrel prints once, under the first path that finds it.
      {"a.rs\nb.rs\n", "v\ta.rs\t0-0\nv\tb.rs\t1-9\n"},
      {"nothing.rs\n", "no vrels\n"},
      // Every anchor of a matching vrel is printed; x is dropped (whole file only).
      {"c.rs#L1-L2\n", "w\tc.rs\t1-2\nw\tc.rs\t50-60\n"},
      {"c.rs#L1-L2\nc.rs\n", "w\tc.rs\t1-2\nw\tc.rs\t50-60\nx\tc.rs\t0-0\n"},
      {"c.rs#L3-L4\n", "no vrels\n"},
      {"b.rs#L10-L10\n  a.rs\n", "no vrels\nno vrels\n"},
      {"b.rs#L9-L9\r\n\n \t\n", "v\ta.rs\t0-0\nv\tb.rs\t1-9\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    RunOptions in;
    in.input = c.input;
    auto r = repo.vrel({"list", "--porcelain", "--batch"}, in);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // A bad line anywhere: no rows at all.
  const Case bad[] = {
      {"a.rs\nb.rs#L3-L1\n", "error: invalid anchor `b.rs#L3-L1`; anchor end must be at least start\n"},
      {"a.rs\n\xff\n", "error: stream did not contain valid UTF-8\n"},
  };
  // Both inputs begin with `a.rs`, which alone would print rows. Empty output therefore means that
  // the whole input is checked before the first row is written.
  for (const auto& c : bad) {
    RunOptions in;
    in.input = c.input;
    auto r = repo.vrel({"list", "--porcelain", "--batch"}, in);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.out);
  }
}

TEST(List, EmptyAndBrokenRepositories) {
  ScratchRepo empty;  // no commit, no vrel root
  // Compared after both calls: listing must not create the vrel root or anything else, even where
  // a target fails.
  auto before = empty.snapshot();
  auto r = empty.vrel({"list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "No vrels match the filters.\n");
  EXPECT_EQ(empty.vrel({"list", "ghost"}).err, no_match("ghost"));
  EXPECT_EQ(empty.snapshot(), before);

  // One malformed file fails the listing as a whole, so `good` is not printed and a partial list
  // cannot be taken for a full one.
  ScratchRepo broken;
  broken.write(".vrel/good", "a rk64:1\n");
  broken.write(".vrel/bad", "a#L5-L2 rk64:1\n");
  auto snapshot = broken.snapshot();
  auto b = broken.vrel({"list"});
  EXPECT_EQ(b.exit_code, 1);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.err, "error: vrel file `.vrel/bad`: invalid vrel file: line 1: malformed anchor address `a#L5-L2`: end "
                   "line 2 < start line 5\n");
  EXPECT_EQ(broken.snapshot(), snapshot);
}

TEST(List, CountersComeBeforeTheRenderSpanEnds) {
  ScratchRepo repo;
  write_corpus(repo);
  auto r = repo.vrel({"--perf", "list", "--oneline"});
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> order;
  // Each line of the error stream is taken as the prefix, a name, a space and a value, closed by a
  // line feed. Only the name is kept, because the timings differ from run to run.
  for (std::size_t at = 0; at < r.err.size();) {
    std::size_t lf = r.err.find('\n', at);
    std::string line = r.err.substr(at, lf - at);
    at = lf + 1;
    line = line.substr(std::string("git-vrel perf: ").size());
    order.push_back(line.substr(0, line.find(' ')));
  }
  // A span is reported when it ends, so an enclosing one follows what it holds and `command.list`
  // is last. The counters have to come before `list.sort-page-render`. Comparing the full list
  // also catches a line that is added or lost.
  const std::vector<std::string> expected = {
      "git.discover", "vrel.load-all-corpus", "list.collect", "list.render-oneline", "list.discover-us",
      "list.parse-us", "list.index-build-us", "list.glob-scan-us", "list.render-us", "list.vrels-discovered",
      "list.vrels-parsed", "list.bytes-parsed", "list.layer-reads", "list.anchors-indexed", "list.vrels-matched",
      "list.sort-page-render", "command.list"};
  EXPECT_EQ(order, expected);
  // Two anchors from `auth-flow` and three from `billing/ledger`. The matched count below is 3
  // because `bare` counts without having any. The line feed in the searched text pins the whole
  // number.
  EXPECT_NE(r.err.find("git-vrel perf: list.anchors-indexed 5\n"), std::string::npos);
  EXPECT_NE(r.err.find("git-vrel perf: list.vrels-matched 3\n"), std::string::npos);
}

// Repository text shown to a person: a terminal gets control characters
// escaped, a pipe gets the bytes as they are (above).
TEST(List, HumanFormsEscapeControlsOnATerminal) {
  ScratchRepo repo;
  // One sequence sets a terminal's title and the other clears its screen. The tab and the line
  // feeds in the why are controls too, but they are layout and must come through unescaped.
  repo.write(".vrel/tricky", "src/\x1b]0;owned\x07.rs rk64:1\nsrc/b.rs rk64:2\n\nWhy \x1b[2J\twith tab\nline two\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"list"}, "## tricky\n- src/\\x1b]0;owned\\x07.rs\n- src/b.rs\n\nWhy \\x1b[2J\twith tab\nline two\n"},
      {{"list", "--oneline"}, "`tricky` `src/\\x1b]0;owned\\x07.rs`\n`tricky` `src/b.rs`\n"},
      {{"show", "tricky", "--oneline"}, "src/\\x1b]0;owned\\x07.rs\nsrc/b.rs\n"},
      {{"tree", "src/b.rs"}, "- src/b.rs\n  - src/\\x1b]0;owned\\x07.rs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel_on_terminal(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // The same command as in the table, but through a pipe: escaping depends on where the output
  // goes, not on the command.
  EXPECT_EQ(repo.vrel({"show", "tricky", "--oneline"}).out, "src/\x1b]0;owned\x07.rs\nsrc/b.rs\n");

  // A parse error that quotes the file's text, in show's report.
  repo.write(".vrel/tricky", "a\x1b[2J#L5-L2 rk64:1\n");
  auto broken = repo.vrel_on_terminal({"show", "tricky"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.out.starts_with("git vrel show: invalid vrel file: line 1: malformed anchor address "
                                     "`a\\x1b[2J#L5-L2`"))
      << broken.out;
}

}  // namespace
