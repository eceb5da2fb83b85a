// git-vrel run by `git` itself: the repository, work tree and configuration
// that Git's options and environment name, compared with what `git` does.
#include <gtest/gtest.h>

#include "filters.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

namespace fs = testsupport::fs;
using testsupport::RunOptions;
using testsupport::ScratchRepo;

// Unlike a full environment built from `base_env()`, the map holds only what the test sets itself.
RunOptions in(const fs::path& cwd, std::map<std::string, std::optional<std::string>> env = {}) {
  RunOptions o;
  o.cwd = cwd;
  o.env = std::move(env);
  return o;
}

// Git ends its printed paths and object ids with a newline, which has to go before they are used
// as a path or an argument. Only newlines at the end are removed.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Git supplies the expected answer: each case asks `rev-parse --show-toplevel` with the same
// options, directory and environment, then checks that `vrel why` wrote its file under that path.
TEST(GitEnvironment, TheWorkTreeIsTheOneGitChooses) {
  ScratchRepo a, b;
  fs::create_directories(b.root() / "sub");
  testsupport::TempDir elsewhere;
  ScratchRepo configured;
  // The work tree is set apart from the repository, so the parent of `.git` would be the wrong
  // answer.
  configured.git({"config", "core.worktree", elsewhere.path().string()});
  std::string a_git = (a.root() / ".git").string();
  struct Case {
    const char* what;
    std::vector<std::string> options;
    fs::path cwd;
    std::map<std::string, std::optional<std::string>> env;
  };
  const std::vector<Case> cases = {
      {"--git-dir and --work-tree inside another repository",
       {"--git-dir=" + a_git, "--work-tree=" + a.root().string()}, b.root(), {}},
      {"--git-dir alone: the current directory is the work tree", {"--git-dir=../.git"}, b.root() / "sub", {}},
      {"GIT_DIR with core.worktree", {}, b.root(), {{"GIT_DIR", (configured.root() / ".git").string()}}},
      {"-C into a subdirectory", {"-C", "sub"}, b.root(), {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::string> top_args = c.options, why_args = c.options;
    top_args.insert(top_args.end(), {"rev-parse", "--show-toplevel"});
    // The cases get `v0` to `v3`, so a file left by one case cannot satisfy the check of another.
    std::string name = "v" + std::to_string(n++);
    why_args.insert(why_args.end(), {"vrel", "why", name, "-m", "Here."});
    auto top = b.git_with_vrel(top_args, in(c.cwd, c.env));
    ASSERT_EQ(top.exit_code, 0) << c.what << ": " << top.err;
    auto why = b.git_with_vrel(why_args, in(c.cwd, c.env));
    EXPECT_EQ(why.exit_code, 0) << c.what << ": " << why.err;
    EXPECT_EQ(testsupport::read_file(fs::path(trimmed(top.out)) / ".vrel" / name), "\nHere.\n") << c.what;
  }
  // `v0` belongs to the first case, which runs inside `b` but names the work tree of `a`. Other
  // cases may rightly write to `b`, so only this name is checked.
  EXPECT_FALSE(b.exists(".vrel/v0"));
}

// Both trees hold an `f.txt` with different text, so the stored fingerprint tells which one was
// read, and the place of `.vrel` tells which one was written.
TEST(GitEnvironment, AnotherRepositorysWorkTreeIsReadAndWritten) {
  ScratchRepo a, b;
  testsupport::TempDir tree;  // a work tree away from its Git directory
  testsupport::write_file(tree.path() / "f.txt", "in a\n");
  b.write("f.txt", "in b\n");
  std::vector<std::string> at_a = {"--git-dir=" + (a.root() / ".git").string(), "--work-tree=" + tree.path().string()};
  // Puts the options that name the other repository before the subcommand, where `git` expects
  // them, while the run itself starts from `b`.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), at_a.begin(), at_a.end());
    return b.git_with_vrel(args);
  };
  auto added = with({"vrel", "add", "v", "f.txt"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  namespace fp = vrel_core::fingerprint;
  // A whole-file anchor has no line suffix: path, fingerprint, then the blank line that ends the
  // anchors.
  EXPECT_EQ(testsupport::read_file(tree.path() / ".vrel/v"),
            "f.txt rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent("in a\n", vrel_core::WholeFile{})) +
                "\n\n");
  EXPECT_FALSE(b.exists(".vrel"));
  // Enough vrels for the parallel read, whose workers open the repository
  // again: each must find the same work tree.
  for (int i = 0; i < 40; ++i) testsupport::write_file(tree.path() / ".vrel" / ("n" + std::to_string(i)), "\nW.\n");
  auto doctor = with({"vrel", "doctor"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  // The 40 vrels written above and `v` from the `add` make 41. A worker that opened a different
  // work tree would upset the count or add findings.
  EXPECT_EQ(doctor.out, "vrel doctor: 41 vrels checked, no findings. (idempotent)\n");
}

// The attribute lies in the work tree and the driver's command in the configuration of `a`.
// Repository `b`, where the run starts, is given neither, so the filter runs only if both are
// taken from the named places.
TEST(GitEnvironment, AFilterDriverOfTheNamedRepositoryIsRun) {
  ScratchRepo a, b;
  testsupport::TempDir tree;  // the work tree, away from its Git directory
  testsupport::write_file(tree.path() / ".gitattributes", "*.r filter=rot13\n");
  testsupport::write_file(tree.path() / "s.r", "Hello\n");
  a.git({"config", "filter.rot13.process", testsupport::fixture_filter("rot13")});
  auto added = b.git_with_vrel({"--git-dir=" + (a.root() / ".git").string(), "--work-tree=" + tree.path().string(),
                                "vrel", "add", "v", "s.r#L1-L1"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  namespace fp = vrel_core::fingerprint;
  // The fingerprint is of the filtered text: rot13 turns `Hello` into `Uryyb`. Hashing the raw
  // file would give the value for `Hello`.
  EXPECT_EQ(testsupport::read_file(tree.path() / ".vrel/v"),
            "s.r#L1-L1 rk64:" +
                fp::rk64_to_hex(fp::cheap_fingerprint_with_extent("Uryyb\n", vrel_core::LineRange{1, 1})) + "\n\n");
}

// The repository's files say the opposite of what the command line says for both settings, so a
// result that follows the files is easy to tell apart.
TEST(GitEnvironment, CommandLineConfigurationOverridesTheFiles) {
  ScratchRepo repo;
  repo.git({"config", "core.autocrlf", "false"});
  repo.git({"config", "git-vrel.dir", "from-file"});
  repo.write("f.txt", "one\r\ntwo\r\n");
  // What Git stores for the file under the same setting.
  std::string blob = trimmed(repo.git({"-c", "core.autocrlf=true", "hash-object", "-w", "f.txt"}));
  std::string stored = repo.git({"cat-file", "blob", blob});
  // Confirms that the CRLF endings really were converted; otherwise the expected fingerprint below
  // would not stand for normalized text.
  ASSERT_EQ(stored, "one\ntwo\n");
  auto added = repo.git_with_vrel({"-c", "core.autocrlf=true", "-c", "git-vrel.dir=.vrel", "vrel", "add", "v", "f.txt"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  namespace fp = vrel_core::fingerprint;
  // One comparison checks both overrides: the path shows that `.vrel` beat `from-file`, and the
  // fingerprint shows that line endings were converted.
  EXPECT_EQ(repo.read(".vrel/v"),
            "f.txt rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(stored, vrel_core::WholeFile{})) + "\n\n");

  // Both of Git's forms, the later setting winning; the names' case as Git reads it.
  auto counted = repo.vrel({"why", "w", "-m", "W."}, in(repo.root(), {{"GIT_CONFIG_COUNT", "1"},
                                                                     {"GIT_CONFIG_KEY_0", "git-vrel.dir"},
                                                                     {"GIT_CONFIG_VALUE_0", "counted"}}));
  EXPECT_EQ(counted.exit_code, 0) << counted.err;
  EXPECT_TRUE(repo.exists("counted/w"));
  // Git hands `-c` settings to the program it runs as a shell-quoted string in
  // GIT_CONFIG_PARAMETERS. The apostrophe, the space and the exclamation mark make the reader undo
  // that quoting exactly.
  auto quoted = repo.git_with_vrel({"-c", "Git-Vrel.Dir=it's here!", "vrel", "why", "w", "-m", "W."});
  EXPECT_EQ(quoted.exit_code, 0) << quoted.err;
  EXPECT_TRUE(repo.exists("it's here!/w"));

  // The opening quote is never closed. The run must stop with an error instead of dropping the
  // setting.
  auto bogus = repo.vrel({"why", "w"}, in(repo.root(), {{"GIT_CONFIG_PARAMETERS", "'git-vrel.dir"}}));
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_EQ(bogus.err, "error: unable to parse command-line config: bogus format in GIT_CONFIG_PARAMETERS\n");
}

TEST(GitEnvironment, TheIndexIsTheOneGitNames) {
  // A hook of `git commit <paths>` sees the index being committed in
  // GIT_INDEX_FILE; here another index records a conflict for one vrel.
  ScratchRepo repo;
  repo.write(".vrel/x", "\nW.\n");
  repo.commit_all("c");
  std::string blob = trimmed(repo.git({"rev-parse", "HEAD:.vrel/x"}));
  auto other = std::map<std::string, std::optional<std::string>>{{"GIT_INDEX_FILE", "other-index"}};
  // The second index starts as a copy of HEAD's tree, so the entry for `.vrel/x` exists before the
  // next step replaces it.
  ASSERT_EQ(repo.git_with_vrel({"read-tree", "HEAD"}, in(repo.root(), other)).exit_code, 0);
  auto staged = repo.git_with_vrel({"update-index", "--index-info"}, [&] {
    auto o = in(repo.root(), other);
    // Mode 0 removes the merged entry first; the same blob is then entered at stages 2 and 3, the
    // two sides of a merge. Stages above 0 are what mark a path as unmerged.
    o.input = "0 " + std::string(40, '0') + "\t.vrel/x\n100644 " + blob + " 2\t.vrel/x\n100644 " + blob + " 3\t.vrel/x\n";
    return o;
  }());
  ASSERT_EQ(staged.exit_code, 0) << staged.err;
  // Makes sure Git itself sees the conflict, so that the doctor result below can be put down to
  // it.
  ASSERT_NE(repo.git_with_vrel({"ls-files", "-u"}, in(repo.root(), other)).out, "");

  auto doctor = repo.git_with_vrel({"vrel", "doctor"}, in(repo.root(), other));
  EXPECT_EQ(doctor.exit_code, 1);
  EXPECT_NE(doctor.out.find("- ERROR \u2014 vrel `x` failed to parse: vrel `x` is in a Git conflict state"),
            std::string::npos)
      << doctor.out;
  // The same command with the usual index finds nothing, so the finding came from the index named
  // in the environment.
  EXPECT_EQ(repo.git_with_vrel({"vrel", "doctor"}).exit_code, 0);
}

TEST(GitEnvironment, CeilingDirectoriesEndTheSearch) {
  ScratchRepo repo;
  fs::create_directories(repo.root() / "sub");
  auto env = std::map<std::string, std::optional<std::string>>{{"GIT_CEILING_DIRECTORIES", repo.root().string()}};
  // The search starts in `sub` and may not climb into the listed directory, where `.git` lies.
  // Git's own failure is checked first as the reference.
  EXPECT_NE(repo.git_with_vrel({"rev-parse", "--git-dir"}, in(repo.root() / "sub", env)).exit_code, 0);
  auto r = repo.vrel({"why", "x"}, in(repo.root() / "sub", env));
  EXPECT_EQ(r.exit_code, 1);
  // The message names the directory where the search began, not the ceiling.
  EXPECT_EQ(r.err, "error: not inside a git repository: could not find repository from '" +
                       (repo.root() / "sub").string() + "'\n");
  // Without the variable the same directory works, so the ceiling alone caused the failure.
  EXPECT_EQ(repo.vrel({"why", "x"}, in(repo.root() / "sub")).exit_code, 0);
}

TEST(GitEnvironment, AnUnsupportedRepositoryFormatIsNamed) {
  ScratchRepo sha256({"--object-format=sha256"});
  auto r = sha256.vrel({"doctor"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "error: unsupported repository format: the repository names its objects with SHA-256; git-vrel reads "
            "SHA-1 repositories only\n");

  ScratchRepo extension;
  // Format version 1 obliges a reader to refuse extensions it does not know.
  extension.git({"config", "core.repositoryformatversion", "1"});
  extension.git({"config", "extensions.unheardOf", "true"});
  r = extension.vrel({"doctor"});
  EXPECT_EQ(r.exit_code, 1);
  // The key was set as `unheardOf` but is reported in lower case, since Git config variable names
  // ignore case.
  EXPECT_EQ(r.err, "error: unsupported repository format: unsupported extension name extensions.unheardof\n");
}

}  // namespace
