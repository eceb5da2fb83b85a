// The program's front door: help, version, usage errors, the bare form, the
// vrel root and timing lines, as a user sees them from the built binary.
#include <gtest/gtest.h>

#include <regex>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;
using testsupport::TempDir;

// Runs the built binary in any directory, so a test can start outside a repository, which the
// ScratchRepo helpers do not offer here. The caller's environment entries are laid over
// `base_env()`, and on a shared key the caller's value wins.
testsupport::RunResult vrel_in(const testsupport::fs::path& dir, std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> env = {}) {
  // The program comes first in argv. `args` is taken by value, so this insertion leaves the
  // caller's vector as it was.
  args.insert(args.begin(), testsupport::git_vrel_bin());
  RunOptions o;
  o.cwd = dir;
  o.env = ScratchRepo::base_env();
  for (auto& [k, v] : env) o.env[k] = v;
  return testsupport::run(args, o);
}

// Timing lines carry a duration; tests compare them with it blanked.
std::string blank_times(const std::string& s) {
  // Exactly three decimals are required: `git-vrel perf: git.discover 0.412 ms` becomes `git-vrel
  // perf: git.discover T ms`. A duration printed in another shape is left alone and fails the
  // comparison that follows.
  static const std::regex ms(R"((git-vrel perf: \S+) [0-9]+\.[0-9]{3} ms)");
  return std::regex_replace(s, ms, "$1 T ms");
}

TEST(FrontDoor, NoArgumentsPrintsHelpEvenOutsideARepository) {
  TempDir outside;
  auto r = vrel_in(outside.path(), {});
  auto help = vrel_in(outside.path(), {"-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, help.out + "\n");
  EXPECT_TRUE(r.out.starts_with("Track implicit semantic dependencies in a git repo.\n\nUsage: git-vrel"));
}

// A global option alone is not the bare form. With `--perf` the program looks for a repository
// before it prints help, so the same arguments fail outside one and succeed inside.
TEST(FrontDoor, NoSubcommandNeedsARepositoryFirst) {
  TempDir outside;
  auto r = vrel_in(outside.path(), {"--perf"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The discovery span is reported even though discovery failed, and it comes before the error.
  EXPECT_EQ(blank_times(r.err), "git-vrel perf: git.discover T ms\nerror: not inside a git repository: "
                                "could not find repository from '" + outside.path().string() + "'\n");

  ScratchRepo repo;
  auto in = repo.vrel({"--perf"});
  EXPECT_EQ(in.exit_code, 0);
  // Standard output must equal that of a run with no arguments at all; timing goes to standard
  // error only.
  EXPECT_EQ(in.out, vrel_in(repo.root(), {}).out);
  EXPECT_EQ(blank_times(in.err), "git-vrel perf: git.discover T ms\n");
}

TEST(FrontDoor, UsageErrorsExitTwoWithNothingOnStandardOutput) {
  // The repository is valid, so discovery cannot be what makes these runs fail.
  ScratchRepo repo;
  // The cases cover missing arguments, a value given to a flag that takes none, an unknown option,
  // numbers that are negative or not decimal, and a format name in the wrong case.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"show"}, {"log"}, {"--vrel-dir"}, {"--perf=1", "x"}, {"auth", "--bogus"}, {"list", "--offset", "-1"},
           {"list", "--offset", "0x10"}, {"add", "auth"}, {"stale", "--format", "JSON"}}) {
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\nFor more information, try '--help'.\n")) << r.err;
  }
  // The usage line names `show`, although the user typed only `auth`: a bare name is parsed as
  // that subcommand, errors included.
  EXPECT_EQ(repo.vrel({"auth", "--bogus"}).err,
            "error: unexpected argument '--bogus' found\n\nUsage: git-vrel show [OPTIONS] <NAME>\n\n"
            "For more information, try '--help'.\n");
}

TEST(FrontDoor, HelpAndVersionNeedNoRepository) {
  TempDir outside;
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"--help"}, {"help", "add"}, {"add", "-h"}, {"-V"}}) {
    auto r = vrel_in(outside.path(), args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_FALSE(r.out.empty());
  }
}

// Each bare form must match its explicit form in exit code, output and errors. The repository
// holds no vrels, so what is compared is equality, not success.
TEST(FrontDoor, BareNameIsShow) {
  ScratchRepo repo;
  struct Case {
    std::vector<std::string> bare, explicit_form;
  };
  // Global options before the name must be stepped over, in both the two-word and the `=`
  // spelling. `Show` differs from the subcommand by case alone and so is a name, and an empty
  // string is a name too.
  const std::vector<Case> cases = {
      {{"auth"}, {"show", "auth"}},
      {{"--vrel-dir", "docs/vrel", "auth"}, {"--vrel-dir", "docs/vrel", "show", "auth"}},
      {{"--vrel-dir=docs/vrel", "auth"}, {"--vrel-dir=docs/vrel", "show", "auth"}},
      {{"Show"}, {"show", "Show"}},
      {{""}, {"show", ""}},
      {{"--perf", "auth-flow", "--oneline"}, {"--perf", "show", "auth-flow", "--oneline"}},
  };
  for (const auto& c : cases) {
    auto a = repo.vrel(c.bare), b = repo.vrel(c.explicit_form);
    EXPECT_EQ(a.exit_code, b.exit_code) << c.bare[0];
    EXPECT_EQ(a.out, b.out) << c.bare[0];
    // One case passes `--perf`, whose durations differ between two runs, so both sides are
    // blanked.
    EXPECT_EQ(blank_times(a.err), blank_times(b.err)) << c.bare[0];
  }
}

// A bad root is reported after discovery but before the subcommand starts, whether it came from
// the option or from the environment.
TEST(FrontDoor, InvalidVrelRootStopsBeforeTheCommand) {
  ScratchRepo repo;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--perf", "--vrel-dir=", "show", "x"}, {}, "error: invalid vrel file: vrel root must not be empty\n"},
      {{"--perf", "merge-driver", "a", "b", "c", "7"},
       {{"GIT_VREL_DIR", "/abs"}},
       "error: invalid vrel file: vrel root must be repo-relative, got absolute path: `/abs`\n"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.env = c.env;
    auto r = repo.vrel(c.args, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The discovery span, and no span for the subcommand.
    EXPECT_EQ(blank_times(r.err), "git-vrel perf: git.discover T ms\n" + c.err);
  }
  // An empty GIT_VREL_DIR is a value: it hides git config and fails.
  repo.git({"config", "git-vrel.dir", "cfg"});
  // Config holds the usable root `cfg` at this point, so falling through to it would not give this
  // error.
  RunOptions empty_env;
  empty_env.env = {{"GIT_VREL_DIR", ""}};
  EXPECT_EQ(repo.vrel({"show", "x"}, empty_env).err, "error: invalid vrel file: vrel root must not be empty\n");
  // One that is not UTF-8 counts as unset.
  RunOptions bad_env;
  // The byte 0xff can never occur in UTF-8.
  bad_env.env = {{"GIT_VREL_DIR", "\xff"}};
  // Config now holds an invalid root, so the error quoting `/abs` proves that config was the
  // source consulted.
  repo.git({"config", "git-vrel.dir", "/abs"});
  EXPECT_EQ(repo.vrel({"show", "x"}, bad_env).err,
            "error: invalid vrel file: vrel root must be repo-relative, got absolute path: `/abs`\n");
}

// The order is option, then GIT_VREL_DIR, then git config, then `.vrel`. Each case writes a vrel
// under its own name and looks for the file in the root that should have won.
TEST(FrontDoor, VrelRootPrecedence) {
  ScratchRepo repo;
  repo.git({"config", "git-vrel.dir", "cfg"});
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string file;
  };
  // In case `a` all three sources are set and `docs/vrels` from the option wins. Case `b` puts the
  // option after the subcommand and shows `./flag/` reduced to `flag`. Cases `d` and `e` leave no
  // usable environment value, so `cfg` applies.
  const std::vector<Case> cases = {
      {{"--vrel-dir", "docs/vrels", "why", "a", "-m", "W."}, "other", "docs/vrels/a"},
      {{"why", "b", "-m", "W.", "--vrel-dir=./flag/"}, "other", "flag/b"},
      {{"why", "c", "-m", "W."}, "other", "other/c"},
      {{"why", "d", "-m", "W."}, std::nullopt, "cfg/d"},
      {{"why", "e", "-m", "W."}, "\xff", "cfg/e"},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.env = {{"GIT_VREL_DIR", c.env}};
    auto r = repo.vrel(c.args, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A vrel without anchors is a blank line followed by its text, hence the leading newline.
    EXPECT_EQ(repo.read(c.file), "\nW.\n") << c.file;
  }
  // The default can be seen only once config is silent, so this step has to follow the cases
  // above.
  repo.git({"config", "--unset", "git-vrel.dir"});
  EXPECT_EQ(repo.vrel({"why", "f", "-m", "W."}).exit_code, 0);
  EXPECT_EQ(repo.read(".vrel/f"), "\nW.\n");
}

TEST(FrontDoor, CommandSpanLinePrecedesTheErrorOnlyWithTiming) {
  ScratchRepo repo;
  auto timed = repo.vrel({"--perf", "history", "x"});
  EXPECT_EQ(timed.exit_code, 1);
  std::string err = blank_times(timed.err);
  // An unborn HEAD fails the log walk, whose own span ends first.
  EXPECT_TRUE(err.starts_with("git-vrel perf: git.discover T ms\ngit-vrel perf: history.walk T ms\n"
                              "git-vrel perf: command.history T ms\nerror: "))
      << err;

  RunOptions env_on;
  // The variable's value is accepted with spaces around it and in mixed case.
  env_on.env = {{"GIT_VREL_PERF", " Yes "}};
  EXPECT_NE(repo.vrel({"history", "x"}, env_on).err.find("git-vrel perf: command.history"), std::string::npos);

  // Without timing the command still fails in the same way, only with no span lines.
  auto quiet = repo.vrel({"history", "x"});
  EXPECT_EQ(quiet.err.find("git-vrel perf:"), std::string::npos);
  EXPECT_EQ(quiet.exit_code, 1);
}

// Output to a full device: the cause of the failed write, whichever command
// wrote and however it flushed on the way (help and version included).
TEST(FrontDoor, AReportThatCannotBeWrittenFailsTheRun) {
  ScratchRepo repo;
  repo.write("a.rs", "one\n");
  // Gives the reading commands below something to report; the commit that follows makes the
  // anchored text the base state.
  ASSERT_EQ(repo.vrel({"add", "billing", "a.rs#L1-L1"}).exit_code, 0);
  repo.commit_all("base");
  RunOptions o;
  o.cwd = repo.root();
  o.env = ScratchRepo::base_env();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"why", "billing"}, {}, {"--help"}, {"-h"}, {"--version"}, {"help", "stale"}, {"stale"},
           {"stale", "--format", "json", "--no-exit-code"}, {"list"}, {"doctor"}, {"tree", "a.rs"}}) {
    // The shell only sets up the redirection: `$0` is the binary and `$@` its arguments, and
    // `exec` replaces the shell, so the exit code and standard error are the program's own. Writes
    // to /dev/full fail with ENOSPC, error 28 on Linux.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full", testsupport::git_vrel_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only the json case has four arguments. It passes `--no-exit-code`, so drift itself does not
    // account for the exit code 1 expected below. The edit stays in place for the cases after it.
    if (args.size() == 4) repo.write("a.rs", "two\n");  // drift, so that json prints a document
    auto full = testsupport::run(argv, o);
    EXPECT_EQ(full.exit_code, 1) << (args.empty() ? "" : args[0]);
    // An exact match: the failure is reported once, with nothing else on standard error.
    EXPECT_EQ(full.err, "error: write standard output: No space left on device (os error 28)\n");
  }
}

// A negative threshold is a value, named in the error, never a missing one.
TEST(FrontDoor, ANegativeThresholdIsNamed) {
  ScratchRepo repo;
  // The separate form matters most: `-1` must be taken as the option's value, not as another
  // option.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"stale", "--fuzzy-threshold", "-1"}, {"stale", "--fuzzy-threshold=-1"}}) {
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: invalid value '-1' for '--fuzzy-threshold <0.0-1.0>': must be a finite number from 0 to 1\n\n"
              "Usage: git-vrel stale [OPTIONS] [PATHS]...\n\nFor more information, try '--help'.\n");
  }
}

// The help of `history --since` promises what the option accepts: commits, not dates.
TEST(FrontDoor, HistorySinceHelpNamesWhatItTakes) {
  ScratchRepo repo;
  auto help = repo.vrel({"history", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Omit commits that are not this commit-ish or one of its descendants (a commit, branch or "
                          "tag; not a date)"),
            std::string::npos)
      << help.out;
  // Guards against wording that offers a date as an alternative; the phrase `not a date` does not
  // match it.
  EXPECT_EQ(help.out.find("date or"), std::string::npos);
}

}  // namespace
