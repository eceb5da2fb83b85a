// `git vrel remove`: exact reports, errors and file bytes.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// A range anchor, a whole-file anchor and a why. Tests that expect a refusal compare the file with
// this same text, so any rewrite would show.
constexpr const char* kTwo =
    "src/a.rs#L3-L9 rk64:00000000000000aa\n"
    "src/b.rs rk64:00000000000000bb\n"
    "\n"
    "Billing flow.\n";

TEST(Remove, RemovesOneOfTwoAndKeepsTheRest) {
  ScratchRepo repo;
  repo.write(".vrel/billing", kTwo);
  // A backslash and a leading zero: the argument is normalised before it is compared, so
  // `src\a.rs#L03-L9` finds the record `src/a.rs#L3-L9`, and the report prints the normal form.
  auto r = repo.vrel({"remove", "billing", "src\\a.rs#L03-L9"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Removed 1 anchor from vrel `billing`.\n\n- removed: `billing` `src/a.rs#L3-L9`\n");
  EXPECT_EQ(repo.read(".vrel/billing"), "src/b.rs rk64:00000000000000bb\n\nBilling flow.\n");
  // The test never made this file; a successful write adds it beside the vrels.
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");
  // The lock and the temporary file must be gone once the command ends, or `git add .vrel` would
  // pick them up.
  EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));
  EXPECT_FALSE(repo.exists(".vrel/.billing.tmp"));
}

TEST(Remove, AnAddressMatchesInTheSpellingAddWrites) {
  ScratchRepo repo;
  repo.write(".vrel/billing", kTwo);
  // A leading `./`, a doubled slash and a trailing slash are all dropped. The report follows the
  // order of the arguments.
  auto r = repo.vrel({"remove", "billing", "./src//a.rs#L3-L9", "src/b.rs/"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Removed 2 anchors from vrel `billing`.\n\n- removed: `billing` `src/a.rs#L3-L9`\n"
            "- removed: `billing` `src/b.rs`\n");
  // With no anchors left the file keeps its separator line, without which the why would be read as
  // anchors.
  EXPECT_EQ(repo.read(".vrel/billing"), "\nBilling flow.\n");

  // A hand-written record in another spelling goes together with its twin,
  // so the file can be written again.
  repo.write(".vrel/team", "./x rk64:1\nx rk64:2\n\nWhy.\n");
  // The count is of addresses asked for, not of records: two lines leave the file, but the report
  // says 1 anchor.
  auto twins = repo.vrel({"remove", "team", "./x"});
  EXPECT_EQ(twins.exit_code, 0) << twins.err;
  EXPECT_EQ(twins.out, "Removed 1 anchor from vrel `team`.\n\n- removed: `team` `x`\n");
  EXPECT_EQ(repo.read(".vrel/team"), "\nWhy.\n");
}

TEST(Remove, DuplicateRecordsGoTogetherAndLastAnchorLeavesAFile) {
  ScratchRepo repo;
  repo.write(".vrel/team/pay", "b rk64:1\nb rk64:2\na#L1-L2 rk64:3\n\nWhy.\n");
  // Lacks the final line feed. The check at the end expects the line completed, not a second copy
  // appended.
  repo.write(".vrel/.gitattributes", "* text eol=lf");
  auto r = repo.vrel({"remove", "team/pay", "b", "a#L1-L2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Removed 2 anchors from vrel `team/pay`.\n\n- removed: `team/pay` `b`\n- removed: `team/pay` `a#L1-L2`\n");
  EXPECT_EQ(repo.read(".vrel/team/pay"), "\nWhy.\n");
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");
}

TEST(Remove, StructuredErrorsLeaveTheFileAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the first case the first `src/b.rs` does match and uses up the record, so the second finds
  // nothing. The file must still be unchanged, which shows that nothing is written until every
  // argument has been resolved. `stale` is refused as a name but `show` is not, hence the
  // different hint in the last case.
  const std::vector<Case> cases = {
      {{"remove", "billing", "src/b.rs", "src/b.rs"},
       "git vrel remove: `src/b.rs` is not an anchor on `billing`.\n\n"
       "`billing` does not currently track that anchor, so there is nothing to remove.\n\n"
       "## What to do next\n\n```bash\ngit vrel billing\n```\n"},
      {{"remove", "billing", "src/a.rs#L3"},
       "git vrel remove: `src/a.rs#L3` is not a valid anchor.\n\n"
       "Anchor addresses are either a path on its own (whole file) or `<path>#L<start>-L<end>` (line range). "
       "`src/a.rs#L3` is missing the `L` prefix and the `-L<end>` half.\n\n"
       "## What to do next\n\n```bash\ngit vrel remove <name> <path>#L<start>-L<end>\n```\n\n"
       "```bash\ngit vrel remove <name> <path>\n```\n"},
      {{"remove", "Billing", "x"},
       "error: invalid name: `Billing` segment `Billing` must start with a-z or 0-9 (kebab-case segments "
       "separated by `/` (e.g. `<slug>`, `<category>/<slug>`, or `<category>/<subcategory>/<identifier-slug>`); "
       "lowercase a-z, 0-9, and `-`; each segment must start with a letter or digit)\n"},
      {{"remove", "stale", "x"}, "error: reserved vrel name: stale\n"},
      // The bare form would read `git vrel show` as the subcommand.
      {{"remove", "show", "src/b.rs"},
       "git vrel remove: `src/b.rs` is not an anchor on `show`.\n\n"
       "`show` does not currently track that anchor, so there is nothing to remove.\n\n"
       "## What to do next\n\n```bash\ngit vrel show show\n```\n"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    repo.write(".vrel/billing", kTwo);
    auto r = repo.vrel(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(repo.read(".vrel/billing"), kTwo);
    // Also missing after a failure: the attributes file comes with a write, and none of these
    // cases may get that far.
    EXPECT_FALSE(repo.exists(".vrel/.gitattributes"));
  }
}

TEST(Remove, FromAMissingVrelCreatesNothing) {
  ScratchRepo repo;
  auto r = repo.vrel({"remove", "ghost", "a.rs"});
  // A vrel without a file is treated as one that has no anchors, so the error is the usual one
  // about the anchor and no empty file is left behind.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("git vrel remove: `a.rs` is not an anchor on `ghost`.\n")) << r.err;
  EXPECT_FALSE(repo.exists(".vrel/ghost"));
}

TEST(Remove, RefusesAConflictedFileAndASymlinkedOne) {
  ScratchRepo repo;
  const std::string conflicted = "<<<<<<< ours\na rk64:1\n=======\na rk64:2\n>>>>>>> theirs\n";
  repo.write(".vrel/billing", conflicted);
  auto r = repo.vrel({"remove", "billing", "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: vrel `billing` is in a Git conflict state (unresolved merge)\n");
  EXPECT_EQ(repo.read(".vrel/billing"), conflicted);
  // The refusal must release and remove its lock as a success does.
  EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));

  repo.write("elsewhere", kTwo);
  // A relative link is resolved from the directory that holds it, so `../elsewhere` under `.vrel`
  // is the file just written at the root.
  testsupport::fs::create_symlink("../elsewhere", repo.root() / ".vrel/linked");
  // `src/b.rs` is an anchor in the linked file, so the command would succeed if it followed the
  // link; the failure can only come from the link itself.
  auto l = repo.vrel({"remove", "linked", "src/b.rs"});
  EXPECT_EQ(l.exit_code, 1);
  EXPECT_NE(l.err.find("symbolic link"), std::string::npos) << l.err;
  EXPECT_EQ(repo.read("elsewhere"), kTwo);
}

TEST(Remove, AVrelFileThatCannotBeReadIsAnErrorNotAnEmptyVrel) {
  ScratchRepo repo;
  // A directory in the file's place makes the read fail for a reason other than absence. Treating
  // that as an empty vrel would let `why` go on to write over it.
  testsupport::fs::create_directories(repo.root() / ".vrel/billing");
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"remove", "billing", "a"}, {"why", "billing", "-m", "W."}}) {
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "error: open `" + (repo.root() / ".vrel/billing").string() + "`: Is a directory\n") << args[0];
    EXPECT_TRUE(testsupport::fs::is_directory(repo.root() / ".vrel/billing"));
  }
}

TEST(Remove, TimingSpansOfEachStep) {
  ScratchRepo repo;
  repo.write(".vrel/billing", kTwo);
  auto r = repo.vrel({"--perf", "remove", "billing", "src/b.rs"});
  EXPECT_EQ(r.exit_code, 0);
  size_t at = 0;
  for (std::string span : {"git.discover", "remove.parse-anchors", "remove.lock-vrel", "remove.read-current",
                           "remove.remove-anchors", "remove.write-vrel-file", "command.remove"}) {
    // Searching on from the last hit enforces the order while allowing other lines in between. The
    // space after the name keeps a longer name with the same beginning from matching.
    size_t found = r.err.find("git-vrel perf: " + span + " ", at);
    ASSERT_NE(found, std::string::npos) << span << "\n" << r.err;
    at = found;
  }
}

}  // namespace
