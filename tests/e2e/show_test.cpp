// `git vrel show` and the bare `git vrel <name>`: the TOML document, the
// one-line form, `--at` a revision, and every read error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

const std::string kAuthFlow =
    "docs/auth.md rk64:0000000000000001\nsrc/login.rs#L10-L42 rk64:0000000000000002\n\n"
    "Login and refresh agree on token lifetime.\n";

// What `kAuthFlow` must render to, byte for byte. A whole-file anchor gets `L0-L0` in its id and a
// plain string as extent. A line range becomes a sub-table, which has to follow `id` and `path`:
// in TOML, keys after a table header belong to that table. The digests are not shown, and
// `[config]` appears although the file sets none of it.
const std::string kAuthFlowToml =
    "name = \"auth-flow\"\n"
    "message = \"Login and refresh agree on token lifetime.\"\n"
    "\n"
    "[[anchors]]\n"
    "id = \"auth-flow:docs/auth.md:L0-L0\"\n"
    "path = \"docs/auth.md\"\n"
    "extent = \"WholeFile\"\n"
    "\n"
    "[[anchors]]\n"
    "id = \"auth-flow:src/login.rs:L10-L42\"\n"
    "path = \"src/login.rs\"\n"
    "\n"
    "[anchors.extent.LineRange]\n"
    "start = 10\n"
    "end = 42\n"
    "\n"
    "[config]\n"
    "copy_detection = \"same-commit\"\n"
    "ignore_whitespace = false\n"
    "follow_moves = false\n";

// Builds the entire stderr text, since the tests compare it whole. The name is repeated exactly as
// typed, even when it is a path such as `../notes`.
std::string not_found(const std::string& name) {
  return "git vrel show: no vrel named `" + name + "`.\n\nvrel not found: " + name +
         "\n\n## What to do next\n\n```bash\ngit vrel list\n```\n";
}

TEST(Show, TomlAndOneLineForms) {
  ScratchRepo repo;
  repo.write(".vrel/auth-flow", kAuthFlow);
  // A lone line feed is a valid vrel with no anchors and no message: `show` prints `anchors = []`,
  // `--oneline` prints nothing, and both exit 0.
  repo.write(".vrel/team/empty", "\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Forms are paired so that the bare name and `show` must give identical output.
  const Case cases[] = {
      {{"show", "auth-flow"}, kAuthFlowToml},
      {{"auth-flow"}, kAuthFlowToml},
      {{"show", "auth-flow", "--oneline"}, "docs/auth.md\nsrc/login.rs#L10-L42\n"},
      {{"auth-flow", "--oneline"}, "docs/auth.md\nsrc/login.rs#L10-L42\n"},
      {{"show", "team/empty"},
       "name = \"team/empty\"\nmessage = \"\"\nanchors = []\n\n[config]\ncopy_detection = \"same-commit\"\n"
       "ignore_whitespace = false\nfollow_moves = false\n"},
      {{"team/empty", "--oneline"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Show, EveryTextReadsBackThroughATomlReader) {
  ScratchRepo repo;
  // Mixes what a TOML string must escape or carry through: quotes, a backslash, a tab, line feeds,
  // two- and three-byte UTF-8, ESC and BEL. It ends in three quotes, which would close a
  // multi-line TOML string early if written raw.
  const std::string why = "Say \"when\" \\ then\n\tindented \xc3\xa9\xe6\x97\xa5 \x1b[31mred\x07\nlast \"\"\"";
  // The path itself holds a space, so cutting the anchor line at its first space would lose `
  // th#L1-L2`.
  repo.write(".vrel/odd", "we\"ird\tpa th#L1-L2 rk64:1\n\n" + why + "\n\n\n");
  auto r = repo.vrel({"show", "odd"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RunOptions o;
  o.input = r.out;
  // Python's own TOML parser does the reading, so a mistake in the escaping cannot be hidden by a
  // matching one in a reader of ours.
  auto back = testsupport::run(
      {"python3", "-c", "import sys, tomllib, json; print(json.dumps(tomllib.loads(sys.stdin.read())))"}, o);
  // Stops here on failure, because parsing output that is not JSON would throw.
  ASSERT_EQ(back.exit_code, 0) << back.err << r.out;
  auto doc = nlohmann::json::parse(back.out);
  EXPECT_EQ(doc["name"], "odd");
  EXPECT_EQ(doc["message"], why);  // trailing line feeds removed
  EXPECT_EQ(doc["anchors"][0]["path"], "we\"ird\tpa th");
  EXPECT_EQ(doc["anchors"][0]["id"], "odd:we\"ird\tpa th:L1-L2");
  EXPECT_EQ(doc["anchors"][0]["extent"]["LineRange"]["start"], 1);
  EXPECT_EQ(doc["anchors"][0]["extent"]["LineRange"]["end"], 2);
  EXPECT_EQ(doc["config"]["copy_detection"], "same-commit");
  // A terminal never gets the raw control characters.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Show, AtARevision) {
  ScratchRepo repo;
  repo.write(".vrel/auth-flow", kAuthFlow);
  repo.commit_all("first");
  // An annotated tag is an object of its own, so `v1` has to be followed to its commit before the
  // tree can be read.
  repo.git({"tag", "-a", "v1", "-m", "release"});
  // Drops the `src/login.rs` anchor, so output from the first commit differs from output for the
  // current file.
  repo.write(".vrel/auth-flow", "docs/auth.md rk64:0000000000000001\n\nNow.\n");
  repo.write(".vrel/later", "\n");
  repo.commit_all("second");

  EXPECT_EQ(repo.vrel({"show", "auth-flow", "--at", "v1"}).out, kAuthFlowToml);
  EXPECT_EQ(repo.vrel({"auth-flow", "--at", "HEAD~1", "--oneline"}).out, "docs/auth.md\nsrc/login.rs#L10-L42\n");
  EXPECT_EQ(repo.vrel({"show", "auth-flow", "--oneline"}).out, "docs/auth.md\n");
  // A tree without the file is "not found"; a revision that names nothing is
  // the user's mistake, and the error says so.
  auto later = repo.vrel({"show", "later", "--at", "v1"});
  EXPECT_EQ(later.exit_code, 1);
  EXPECT_EQ(later.out, "");
  EXPECT_EQ(later.err, not_found("later"));
  struct Case {
    std::string at, cause;
  };
  // The repository has two commits, so `HEAD~5` runs out of ancestors, while the other name
  // resolves to nothing at all.
  const Case bad[] = {
      {"no-such-rev", "git: could not resolve `no-such-rev`"},
      {"HEAD~5", "git: has fewer than 5 ancestors"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.at);
    // `ghost` exists in no commit, yet gets the same error as `auth-flow`: a bad revision is
    // reported ahead of a missing vrel.
    for (const auto& name : {"auth-flow", "ghost"}) {
      auto r = repo.vrel({"show", name, "--at", c.at});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "git vrel show: `--at " + c.at + "` could not be resolved.\n\n" + c.cause +
                           "\n\n## What to do next\n\n```bash\ngit log --oneline\n```\n");
    }
  }
}

TEST(Show, ReadErrors) {
  ScratchRepo repo;
  repo.write("src/a.rs", "a\n");
  // Files that would parse as vrels, outside the root and beside it.
  repo.write("notes", "src/a.rs rk64:1\n\nOutside.\n");
  // The content is well formed; the name alone makes this file unreachable, and the error is the
  // one for a missing vrel.
  repo.write(".vrel/Upper", "src/a.rs rk64:1\n");
  repo.write(".vrel/broken", "a#L5-L2 rk64:1\n");
  repo.merge_conflict(".vrel/torn", "src/a.rs rk64:1\n", "src/a.rs rk64:2\n", "src/a.rs rk64:3\n");
  // Taken after the setup, so the comparison at the end shows that failed reads changed nothing.
  auto before = repo.snapshot();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // `./broken` would reach the malformed `.vrel/broken` if joined to the root. Getting "not found"
  // instead of the parse error shows the name was refused before the file was read.
  const Case cases[] = {
      {{"show", "ghost"}, not_found("ghost")},
      {{"ghost", "--oneline"}, not_found("ghost")},
      // Only a valid vrel name is joined to the root.
      {{"show", "../notes"}, not_found("../notes")},
      {{"show", "../../etc/passwd"}, not_found("../../etc/passwd")},
      {{"show", "./broken"}, not_found("./broken")},
      {{"show", "/etc/passwd", "--at", "HEAD"}, not_found("/etc/passwd")},
      {{"show", "Upper"}, not_found("Upper")},
      {{"show", "torn"},
       "git vrel show: vrel `torn` is in a Git conflict state.\n\nThe vrel file for `torn` has an unresolved merge "
       "(unmerged index entry or `<<<<<<<`/`>>>>>>>` markers). git-vrel refuses to present conflict-marker content "
       "as valid vrel data.\n\n## What to do next\n\n```bash\ngit status .vrel/torn\n```\n\n"
       "Resolve the merge conflict in the vrel file, then retry.\n"},
      {{"show", "broken"},
       "git vrel show: invalid vrel file: line 1: malformed anchor address `a#L5-L2`: end line 2 < start line 5\n\n"
       "The vrel file for `broken` could not be read.\n\n## What to do next\n\n```bash\ngit vrel doctor\n```\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = repo.vrel(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(repo.snapshot(), before);
}

TEST(Show, EmptyRepositoryAndUnbornHead) {
  ScratchRepo repo;
  auto before = repo.snapshot();
  EXPECT_EQ(repo.vrel({"show", "auth-flow"}).err, not_found("auth-flow"));
  // An unborn HEAD names no commit yet.
  EXPECT_EQ(repo.vrel({"show", "auth-flow", "--at", "HEAD"}).err,
            "git vrel show: `--at HEAD` could not be resolved.\n\ngit: could not resolve `HEAD`\n\n## What to do "
            "next\n\n```bash\ngit log --oneline\n```\n");
  EXPECT_EQ(repo.snapshot(), before);
  // The work tree is read even while HEAD is unborn.
  repo.write(".vrel/auth-flow", kAuthFlow);
  EXPECT_EQ(repo.vrel({"auth-flow"}).out, kAuthFlowToml);
}

TEST(Show, TimingSpansSurroundTheRead) {
  ScratchRepo repo;
  repo.write(".vrel/auth-flow", kAuthFlow);
  auto ok = repo.vrel({"--perf", "show", "auth-flow"});
  auto missing = repo.vrel({"--perf", "show", "x"});
  // Lists the span names in printed order, each followed by a space. The 15 is the length of
  // `git-vrel perf: `; the name then runs to the next space, so `git-vrel perf: git.discover 1 ms`
  // yields `git.discover `. Searching on from behind the prefix keeps the loop moving.
  auto names = [](const std::string& err) {
    std::string out;
    for (std::size_t at = err.find("git-vrel perf: "); at != std::string::npos; at = err.find("git-vrel perf: ", at)) {
      at += 15;
      out += err.substr(at, err.find(' ', at) - at) + " ";
    }
    return out;
  };
  EXPECT_EQ(names(ok.err), "git.discover show.read-vrel show.render-default command.show ");
  // No render span here, as there is nothing to render, but `command.show` is still reported after
  // the failed read.
  EXPECT_EQ(names(missing.err), "git.discover show.read-vrel command.show ");
  // The error text must directly follow a finished timing line, so the timings come out before it.
  EXPECT_NE(missing.err.find(" ms\ngit vrel show: no vrel named `x`."), std::string::npos) << missing.err;
}

}  // namespace
