/*
 * Exercises the command-line parser, and the rewriting of bare invocations, from the outside:
 * words go in as typed, and the tests look at the resulting record or exit text. `parse` puts the
 * program name in front and returns the raw outcome, which the error and help tests take apart.
 * `parsed` unwraps a successful outcome, and `command<T>` goes one step further, to the record of
 * one subcommand. The bare-form test calls `rewrite_bare_form` directly, without parsing what it
 * returns.
 */
#include "cli/command_line/parser.hpp"

#include <gtest/gtest.h>

#include "cli/command_line/bare_form.hpp"

namespace cli {
namespace {

// Takes the words by value because it inserts the program name: `parse_command_line` expects it in
// `args[0]`, so a test lists just what follows it.
ParseOutcome parse(std::vector<std::string> words) {
  words.insert(words.begin(), "git-vrel");
  return parse_command_line(words);
}

Cli parsed(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  // GoogleTest's fatal assertions need a function returning void, so a failure is recorded with
  // `ADD_FAILURE` and the test carries on with an empty `Cli`. The exit's text goes into the
  // message to show why the words were refused.
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse ended with " << exit->code << ": " << exit->err;
    return {};
  }
  return std::get<Cli>(r);
}

// `T` must be one of the alternatives of `Cli::command` and default-constructible, since a
// mismatch still has to return something.
template <class T>
T command(std::vector<std::string> words) {
  Cli cli = parsed(std::move(words));
  // Both checks come before the `std::get`: dereferencing an absent command is undefined, and
  // asking for the wrong alternative throws.
  if (!cli.command || !std::holds_alternative<T>(*cli.command)) {
    ADD_FAILURE() << "wrong subcommand";
    return {};
  }
  return std::get<T>(*cli.command);
}

TEST(Parser, UsageErrorsEndWithStatusTwoOnStandardError) {
  // Some rows sit just past a limit: 18446744073709551616 is 2^64, one more than a 64-bit offset
  // or limit holds, and 4294967296 is 2^32, one too many for the marker length. Others fix less
  // obvious rules: a flag may not be repeated, `-V` is refused after a subcommand, `--batch` needs
  // `--porcelain`, and format names are case-sensitive.
  const std::vector<std::vector<std::string>> cases = {
      {"--perf=1", "x"},
      {"log"},
      {"show"},
      {"show", "a", "b"},
      {"show", "auth", "--bogus"},
      {"--vrel-dir"},
      {"add", "auth"},
      {"remove", "auth"},
      {"tree"},
      {"list", "--batch"},
      {"list", "--batch", "--porcelain", "--limit", "3"},
      {"list", "--offset", "-1"},
      {"list", "--offset", "0x10"},
      {"list", "--offset=-1"},
      {"list", "--offset", ""},
      {"list", "--limit", "18446744073709551616"},
      {"tree", "a", "--depth", "x"},
      {"merge-driver", "a", "b", "c", "4294967296"},
      {"merge-driver", "a", "b", "c", "-4"},
      {"stale", "--batch", "--porcelain", "src/a.rs"},
      {"stale", "--head", "--staged"},
      {"stale", "--head", "--no-index"},
      {"stale", "--oneline", "--stat"},
      {"stale", "--porcelain", "--format", "json"},
      {"stale", "--format", "JSON"},
      {"stale", "--fuzzy-threshold", "x"},
      {"stale", "--fuzzy-threshold", "2.5"},
      {"stale", "--fuzzy-threshold", "-0.1"},
      {"stale", "--fuzzy-threshold", "1e999"},
      {"stale", "--fuzzy-threshold", "nan"},
      {"stale", "--fuzzy-threshold=inf"},
      {"stale", "--fix", "--batch", "--porcelain"},
      {"why", "auth", "-m", "x", "-F", "f"},
      {"why", "auth", "-m", "x", "--edit"},
      {"why", "auth", "--at", "HEAD~1", "-m", "x"},
      {"why", "auth", "--at", "HEAD~1", "--edit"},
      {"why", "auth", "-m"},
      {"show", "x", "--oneline", "--oneline"},
      {"show", "-V"},
      {"help", "nope"},
  };
  for (const auto& c : cases) {
    auto r = parse(c);
    auto* exit = std::get_if<ParseExit>(&r);
    std::string line;
    // Brackets keep empty words and word boundaries visible in a failure, as in
    // `[list][--offset][]`.
    for (const auto& w : c) line += "[" + w + "]";
    // Fatal, because the checks below dereference `exit`; the rows after a failing one are then
    // not run.
    ASSERT_NE(exit, nullptr) << line;
    EXPECT_EQ(exit->code, 2) << line;
    EXPECT_EQ(exit->out, "") << line;
    EXPECT_TRUE(exit->err.starts_with("error: ")) << line << exit->err;
    // The usage text has to be set off from the message by a blank line, hence the two newlines.
    EXPECT_NE(exit->err.find("\n\nUsage: git-vrel"), std::string::npos) << line << exit->err;
  }
}

TEST(Parser, AcceptedCombinations) {
  // These are the near neighbours of refused rows. The threshold's bounds 0 and 1 are included,
  // and `-0` counts as 0 despite its dash. An empty `-m` value is still a message, and after `--`
  // a word with a leading dash is an operand.
  const std::vector<std::vector<std::string>> cases = {
      {"list", "--batch", "--porcelain"},
      {"stale", "--no-worktree", "--no-index"},
      {"stale", "--porcelain"},
      {"stale", "--fuzzy-threshold", "0"},
      {"stale", "--fuzzy-threshold", "1"},
      {"stale", "--fuzzy-threshold=-0"},
      {"stale", "--fuzzy-threshold", "-0"},
      {"stale", "--batch", "--porcelain"},
      {"why", "auth"},
      {"why", "auth", "--at", "HEAD~1"},
      {"why", "auth", "-m", ""},
      {"add", "a", "--", "-odd-file"},
  };
  for (const auto& c : cases) {
    auto r = parse(c);
    // The failure text reads `c[1]`, so a row needs at least two words.
    EXPECT_TRUE(std::holds_alternative<Cli>(r)) << c[0] << " " << c[1];
  }
}

TEST(Parser, MessagesNameTheOffendingArgument) {
  struct Case {
    std::vector<std::string> words;
    std::string first_line;
  };
  // The two `-1` rows differ on purpose: after `--offset` the word looks like an option, so the
  // value is missing, while the threshold takes it as a number and refuses it for its range.
  const std::vector<Case> cases = {
      {{"--perf=1", "x"}, "error: unexpected value '1' for '--perf' found; no more were expected"},
      {{"log"}, "error: unrecognized subcommand 'log'"},
      {{"list", "--offset", "0x10"}, "error: invalid value '0x10' for '--offset <N>': invalid digit found in string"},
      {{"list", "--offset", "-1"}, "error: a value is required for '--offset <N>' but none was supplied"},
      {{"merge-driver", "a", "b", "c", "4294967296"},
       "error: invalid value '4294967296' for '<MARKER_LEN>': number too large to fit in target type"},
      {{"stale", "--head", "--staged"}, "error: the argument '--head' cannot be used with '--staged'"},
      {{"why", "n", "-m", "x", "-F", "f"}, "error: the argument '-m <MSG>' cannot be used with '-F <FILE>'"},
      {{"stale", "--format", "JSON"}, "error: invalid value 'JSON' for '--format <FORMAT>'"},
      {{"stale", "--fuzzy-threshold", "1.5"},
       "error: invalid value '1.5' for '--fuzzy-threshold <0.0-1.0>': must be a finite number from 0 to 1"},
      // A negative number is the threshold's value, never a missing one.
      {{"stale", "--fuzzy-threshold", "-1"},
       "error: invalid value '-1' for '--fuzzy-threshold <0.0-1.0>': must be a finite number from 0 to 1"},
      {{"stale", "--fuzzy-threshold", "-x"}, "error: a value is required for '--fuzzy-threshold <0.0-1.0>' but none was supplied"},
  };
  for (const auto& c : cases) {
    // If the words parse after all, `std::get` throws and GoogleTest reports that as a failure of
    // the test.
    auto exit = std::get<ParseExit>(parse(c.words));
    EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), c.first_line);
  }
  auto missing = std::get<ParseExit>(parse({"add", "auth"}));
  // Here the whole text is compared, spacing and closing hint included, so a change to the layout
  // of usage errors shows up in this one place.
  EXPECT_EQ(missing.err,
            "error: the following required arguments were not provided:\n  <ANCHORS>...\n\n"
            "Usage: git-vrel add [OPTIONS] <NAME> <ANCHORS>...\n\nFor more information, try '--help'.\n");
  // An option that requires another reports its absent companion in the same list as missing
  // operands.
  auto companion = std::get<ParseExit>(parse({"list", "--batch"}));
  EXPECT_NE(companion.err.find("not provided:\n  --porcelain\n"), std::string::npos) << companion.err;
}

TEST(Parser, IntegersAreDecimalOnly) {
  // A leading zero does not mean octal: `010` is 10, not 8.
  EXPECT_EQ(command<ListArgs>({"list", "--offset", "010"}).offset, 10u);
  EXPECT_EQ(command<ListArgs>({"list", "--offset=+7"}).offset, 7u);
  // The largest accepted values, 2^64-1 here and 2^32-1 for the marker length below; one more of
  // either is among the usage errors above.
  EXPECT_EQ(*command<ListArgs>({"list", "--limit", "18446744073709551615"}).limit, 18446744073709551615ull);
  EXPECT_EQ(command<MergeDriverArgs>({"merge-driver", "a", "b", "c", "4294967295"}).marker_len, 4294967295u);
  EXPECT_EQ(command<TreeArgs>({"tree", "a", "-d0"}).depth, 0u);
}

TEST(Parser, DefaultsAreFilledIn) {
  auto list = command<ListArgs>({"list"});
  EXPECT_EQ(list.offset, 0u);
  // No limit is kept apart from a limit of 0, so the field stays empty and has no default number.
  EXPECT_FALSE(list.limit);
  auto stale = command<StaleArgs>({"stale"});
  EXPECT_EQ(stale.format, StaleFormat::Human);
  EXPECT_DOUBLE_EQ(stale.fuzzy_threshold, 0.95);
  auto tree = command<TreeArgs>({"tree", "src/*"});
  EXPECT_EQ(tree.depth, 3u);
  EXPECT_EQ(tree.format, TreeFormat::Human);
  EXPECT_EQ(command<HistoryArgs>({"history", "v"}).format, HistoryFormat::Xml);
}

TEST(Parser, FillsEveryRecord) {
  auto add = command<AddArgs>({"add", "billing", "a.rs#L1-L2", "b.md", "--at", "HEAD", "--replace", "c.rs"});
  EXPECT_EQ(add.name, "billing");
  // Operands keep their order, and the word after `--replace` goes to that option instead of
  // joining the anchors.
  EXPECT_EQ(add.anchors, (std::vector<std::string>{"a.rs#L1-L2", "b.md"}));
  EXPECT_EQ(*add.at, "HEAD");
  EXPECT_EQ(*add.replace, "c.rs");

  // Short options also take their value attached, and an equals sign after the letter is dropped,
  // as `-m=text` below shows.
  auto why = command<WhyArgs>({"why", "n", "-Fmsg.txt"});
  EXPECT_EQ(*why.file, "msg.txt");
  EXPECT_FALSE(why.m);
  EXPECT_TRUE(command<WhyArgs>({"why", "n", "--edit"}).edit);
  EXPECT_EQ(*command<WhyArgs>({"why", "n", "-m=text"}).m, "text");

  auto stale = command<StaleArgs>({"stale", "a", "b", "--format", "github-actions", "--perf-trace", "t.csv",
                                   "--since", "HEAD~2", "--fuzzy-threshold", "1e-1", "--no-staged-vrel"});
  EXPECT_EQ(stale.paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(stale.format, StaleFormat::GithubActions);
  EXPECT_EQ(*stale.perf_trace, std::filesystem::path("t.csv"));
  EXPECT_EQ(*stale.since, "HEAD~2");
  // Exponents are accepted, so `1e-1` reads as 0.1.
  EXPECT_DOUBLE_EQ(stale.fuzzy_threshold, 0.1);
  EXPECT_TRUE(stale.no_staged_vrel);

  auto mv = command<MoveArgs>({"move", "old", "new"});
  EXPECT_EQ(mv.old_name, "old");
  EXPECT_EQ(mv.new_name, "new");
  auto hist = command<HistoryArgs>({"history", "v", "-n", "5", "--format=json", "--since", "2024-01-01"});
  EXPECT_EQ(*hist.limit, 5u);
  EXPECT_EQ(hist.format, HistoryFormat::Json);
  EXPECT_TRUE(command<DoctorArgs>({"doctor", "--strict"}).strict);
  EXPECT_EQ(command<DeleteArgs>({"delete", "x"}).name, "x");
  auto show = command<ShowArgs>({"show", "x", "--oneline", "--at", "v1"});
  EXPECT_TRUE(show.oneline);
  EXPECT_EQ(*show.at, "v1");
}

TEST(Parser, GlobalOptionsBeforeAndAfterTheSubcommand) {
  Cli before = parsed({"--perf", "--vrel-dir", "docs", "stale"});
  Cli after = parsed({"stale", "--vrel-dir=docs", "--perf"});
  EXPECT_TRUE(before.perf && after.perf);
  EXPECT_EQ(*before.vrel_dir, "docs");
  EXPECT_EQ(*after.vrel_dir, "docs");

  // An empty value is a value: root validation, not the parser, refuses it.
  Cli empty = parsed({"--vrel-dir=", "show", "x"});
  EXPECT_EQ(*empty.vrel_dir, "");
  EXPECT_EQ(std::get<ShowArgs>(*empty.command).name, "x");

  // Global options alone are not a usage error: the parser returns a `Cli` with an empty `command`
  // and leaves the decision to its caller.
  Cli none = parsed({"--perf"});
  EXPECT_FALSE(none.command);
  EXPECT_FALSE(none.vrel_dir);
}

TEST(Parser, HelpAndVersionGoToStandardOutput) {
  auto version = std::get<ParseExit>(parse({"--version"}));
  EXPECT_EQ(version.code, 0);
  // `GIT_VREL_VERSION` must expand to a string literal, because it is joined to its neighbours by
  // literal concatenation.
  EXPECT_EQ(version.out, "git-vrel " GIT_VREL_VERSION "\n");
  EXPECT_EQ(std::get<ParseExit>(parse({"-V"})).out, version.out);

  for (auto words : std::vector<std::vector<std::string>>{{"help", "add"}, {"add", "--help"}, {"add", "-h"},
                                                          {"--help"}, {"-h"}, {"help"}, {"show", "-h"}}) {
    auto r = std::get<ParseExit>(parse(words));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  // Help wins over missing required arguments.
  EXPECT_EQ(std::get<ParseExit>(parse({"add", "-h"})).code, 0);
  // There are two lengths of help: `help add` and `add --help` print the long one with examples,
  // `-h` the short one without.
  auto add_long = std::get<ParseExit>(parse({"help", "add"})).out;
  auto add_short = std::get<ParseExit>(parse({"add", "-h"})).out;
  EXPECT_NE(add_long.find("Example: git vrel add"), std::string::npos);
  EXPECT_EQ(add_short.find("Example: git vrel add"), std::string::npos);
  EXPECT_EQ(add_long, std::get<ParseExit>(parse({"add", "--help"})).out);
}

TEST(Parser, TopHelpListsSubcommandsInOrder) {
  auto out = std::get<ParseExit>(parse({"--help"})).out;
  size_t last = 0;
  for (std::string name : {"show", "list", "stale", "add", "remove", "why", "delete", "move", "doctor", "tree",
                           "merge-driver", "history", "help"}) {
    // The newline, indent and trailing space tie the match to a list entry, so a name mentioned
    // within a sentence does not count. Each position must exceed the one before, which checks the
    // order.
    size_t at = out.find("\n  " + name + " ");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_NE(out.find("Bare invocations:"), std::string::npos);
  EXPECT_NE(out.find("Can also be enabled with `GIT_VREL_PERF=1`."), std::string::npos);
}

TEST(Parser, HelpShowsDefaultsAndPossibleValues) {
  auto out = std::get<ParseExit>(parse({"stale", "-h"})).out;
  EXPECT_NE(out.find("[default: human] [possible values: human, porcelain, json, junit, github-actions]"),
            std::string::npos)
      << out;
  // The number stands both in the description and in the bracket, so a new default has to change
  // both, along with `DefaultsAreFilledIn`.
  EXPECT_NE(out.find("Default 0.95 [default: 0.95]"), std::string::npos);
}

TEST(BareForm, InsertsShowBeforeAVrelName) {
  struct Case {
    std::vector<std::string> in, out;
  };
  // `show` goes in after the leading global options and before the first other word, unless that
  // word is reserved. `docs/vrel` is skipped as the value of `--vrel-dir`, and `Show` counts as a
  // name because matching is case-sensitive. `log` stays as it is although the parser knows no
  // such subcommand, and so do malformed options, which leaves the error to the parser.
  const std::vector<Case> cases = {
      {{"auth"}, {"show", "auth"}},
      {{"--perf", "auth-flow", "--oneline"}, {"--perf", "show", "auth-flow", "--oneline"}},
      {{"--vrel-dir", "docs/vrel", "auth"}, {"--vrel-dir", "docs/vrel", "show", "auth"}},
      {{"--vrel-dir=docs/vrel", "auth"}, {"--vrel-dir=docs/vrel", "show", "auth"}},
      {{"--vrel-dir=", "auth"}, {"--vrel-dir=", "show", "auth"}},
      {{"Show"}, {"show", "Show"}},
      {{""}, {"show", ""}},
      {{"auth", "--bogus"}, {"show", "auth", "--bogus"}},
      {{"show"}, {"show"}},
      {{"log"}, {"log"}},
      {{"pre-commit"}, {"pre-commit"}},
      {{"--vrel-dir"}, {"--vrel-dir"}},
      {{"--perf=1", "x"}, {"--perf=1", "x"}},
      {{"-h"}, {"-h"}},
      {{"--vrel-dir=", "show", "x"}, {"--vrel-dir=", "show", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> in = c.in, out = c.out;
    // The rewrite works on the full argument vector, so both sides carry the program name.
    in.insert(in.begin(), "git-vrel");
    out.insert(out.begin(), "git-vrel");
    EXPECT_EQ(rewrite_bare_form(in), out) << c.in.front();
  }
}

}  // namespace
}  // namespace cli
