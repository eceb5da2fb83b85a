// `git vrel why`: reading, writing from -m and -F, --at, and --edit through
// the user's editor.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

// Puts `command` in GIT_EDITOR for one run. The commands below are shell fragments that get the
// message file's name appended, so their endings matter: one ending in `>` writes its output to
// that file, and one ending in `; :` reaches the file as "$1" and leaves the appended name to the
// no-op `:`.
RunOptions editor(const std::string& command) {
  RunOptions o;
  o.env = {{"GIT_EDITOR", command}};
  return o;
}

TEST(Why, ReadsNothingWhenThereIsNoWhy) {
  ScratchRepo repo;
  // The blank line ends the anchors with no text after it, so this vrel must answer just as
  // `ghost`, which has no file: a notice on stdout and exit 0, not an error.
  repo.write(".vrel/empty", "a rk64:1\n\n");
  for (std::string name : {"ghost", "empty"}) {
    auto r = repo.vrel({"why", name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "`" + name + "` has no why recorded.\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Why, MessageCreatesTheVrelAndReadsBack) {
  ScratchRepo repo;
  auto w = repo.vrel({"why", "billing", "-m", "Line one.\nLine two.\n\n"});
  EXPECT_EQ(w.exit_code, 0) << w.err;
  EXPECT_EQ(w.out, "Set why on vrel `billing`. (idempotent)\n");
  // With no anchors the file begins with the separating blank line. The message keeps its own two
  // trailing newlines and gains one more, which makes three at the end; reading trims them to a
  // single newline.
  EXPECT_EQ(repo.read(".vrel/billing"), "\nLine one.\nLine two.\n\n\n");
  // The first write into the directory also leaves this attributes file, which makes Git check
  // vrel files out with LF endings. The lock, by contrast, must be gone when the command ends.
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");
  EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "Line one.\nLine two.\n");

  // Anchors stay, re-sorted; the same text again writes the same bytes.
  repo.write(".vrel/billing", "b rk64:2\na#L1-L2 rk64:1\n\nOld.\n");
  // Only the text after the blank line is replaced: `Old.` goes, and both anchors keep their
  // hashes while `a#L1-L2` moves ahead of `b`.
  EXPECT_EQ(repo.vrel({"why", "billing", "-m", "New."}).exit_code, 0);
  EXPECT_EQ(repo.read(".vrel/billing"), "a#L1-L2 rk64:1\nb rk64:2\n\nNew.\n");
  EXPECT_EQ(repo.vrel({"why", "billing", "-m", "New."}).exit_code, 0);
  EXPECT_EQ(repo.read(".vrel/billing"), "a#L1-L2 rk64:1\nb rk64:2\n\nNew.\n");
}

TEST(Why, FromAFileExactlyAsRead) {
  ScratchRepo repo;
  // The first line ends in CRLF and the second in LF; both must read back with a plain LF.
  repo.write("msg.txt", "From a file.\r\nSecond.\n");
  auto r = repo.vrel({"why", "billing", "-F", "msg.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "From a file.\nSecond.\n");

  auto missing = repo.vrel({"why", "billing", "-F", "nope.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: failed to read nope.txt: No such file or directory (os error 2)\n");
}

TEST(Why, RefusesAWhyThatWouldMakeTheFileUnreadable) {
  ScratchRepo repo;
  repo.write(".vrel/billing", "a rk64:1\n\nKept.\n");
  auto r = repo.vrel({"why", "billing", "-m", "fine\n=======\nnot fine"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error: invalid vrel file: why text has a line that Git reads as a conflict marker"))
      << r.err;
  // The refusal has to come before the file is touched: the old why and the anchor are still there
  // byte for byte.
  EXPECT_EQ(repo.read(".vrel/billing"), "a rk64:1\n\nKept.\n");

  // Bytes that are not UTF-8 would leave a file no later read accepts.
  auto latin1 = repo.vrel({"why", "billing", "-m", "caf\xe9"});
  EXPECT_EQ(latin1.exit_code, 1);
  EXPECT_EQ(latin1.err, "error: invalid vrel file: why text is not valid UTF-8; it would make the vrel file unreadable\n");
  EXPECT_EQ(repo.read(".vrel/billing"), "a rk64:1\n\nKept.\n");
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "Kept.\n");
}

TEST(Why, AtACommit) {
  ScratchRepo repo;
  repo.write(".vrel/billing", "\nThen.\n");
  repo.commit_all("first");
  // An annotated tag is an object of its own, so `--at v1` has to be followed through the tag to
  // its commit.
  repo.git({"tag", "-a", "v1", "-m", "tag"});
  // Left uncommitted on purpose: HEAD and v1 still hold `Then.`, so the reads below tell the
  // commit's text from the work tree's.
  repo.write(".vrel/billing", "\nNow.\n");
  EXPECT_EQ(repo.vrel({"why", "billing", "--at", "HEAD"}).out, "Then.\n");
  EXPECT_EQ(repo.vrel({"why", "billing", "--at", "v1"}).out, "Then.\n");
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "Now.\n");
  // A vrel the commit does not hold gets the same notice as one missing from the work tree; only
  // an unresolvable revision is an error.
  EXPECT_EQ(repo.vrel({"why", "other", "--at", "HEAD"}).out, "`other` has no why recorded.\n");

  // A revision that names nothing is an error, not an empty why.
  auto bad = repo.vrel({"why", "billing", "--at", "no-such-rev"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("git vrel why: `--at no-such-rev` could not be resolved.\n\n")) << bad.err;

  // Both bad files go into one commit, and each is then read by name, so the conflict and the
  // parse failure must be reported separately, each for its own vrel.
  repo.write(".vrel/billing", "<<<<<<< ours\na rk64:1\n=======\na rk64:2\n>>>>>>> theirs\n");
  repo.write(".vrel/broken", "a#Lx-L2 rk64:1\n");
  repo.commit_all("conflicted");
  auto conflict = repo.vrel({"why", "billing", "--at", "HEAD"});
  EXPECT_EQ(conflict.exit_code, 1);
  EXPECT_EQ(conflict.err,
            "git vrel why: vrel `billing` at `HEAD` is in a Git conflict state.\n\n"
            "The vrel file for `billing` at commit `HEAD` has an unresolved merge (conflict markers). git-vrel "
            "refuses to present conflict-marker content as valid vrel data.\n\n## What to do next\n\n"
            "The vrel file was corrupted during a merge. Use a commit before the merge to recover the why text.\n");
  auto broken = repo.vrel({"why", "broken", "--at", "HEAD"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.err.starts_with("git vrel why: vrel `broken` at `HEAD` could not be parsed.\n\n"
                                     "invalid vrel file: line 1: malformed anchor address"))
      << broken.err;
  EXPECT_NE(broken.err.find("`git show <commit>:.vrel/{name}`."), std::string::npos);
}

TEST(Why, EditKeepsTextAndDropsCommentLines) {
  ScratchRepo repo;
  // The editor first saves what it was given, then overwrites it. From that text the carriage
  // return goes, `# dropped` goes because its `#` is in the first column, the indented `# kept`
  // stays, and the trailing blank and whitespace-only lines are trimmed.
  auto r = repo.vrel({"why", "billing", "--edit"},
                     editor("cp \"$1\" seen.txt; printf 'Text.\\r\\n# dropped\\n  # kept\\n\\n  \\n' > \"$1\"; :"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Set why on vrel `billing`. (idempotent)\n");
  EXPECT_EQ(repo.read("seen.txt"), "\n# Write the relationship description. Empty why aborts.\n");
  EXPECT_EQ(repo.read(".vrel/billing"), "\nText.\n  # kept\n");
  EXPECT_FALSE(repo.exists(".vrel/billing.EDITMSG"));

  // The current why is what the editor starts from.
  auto again = repo.vrel({"why", "billing", "--edit"}, editor("cp \"$1\" seen.txt; :"));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // This editor changes nothing, yet the run succeeds. An existing why is handed over without the
  // instruction line and without a final newline.
  EXPECT_EQ(repo.read("seen.txt"), "Text.\n  # kept");
}

TEST(Why, EditAbortsOnEmptyTextOrAFailedEditor) {
  struct Case {
    std::string editor, err;
  };
  // Three ways to set nothing: an editor that succeeds but leaves only comments and blanks, one
  // that exits with 3, and a shell that kills itself, so that a signal is reported instead of an
  // exit code. The reports quote the command as configured, without the appended file name.
  const std::vector<Case> cases = {
      {"printf '# only comments\\n\\n   \\n' >",
       "git vrel why: aborting because the why is empty.\n\n"
       "The editor returned a body containing only whitespace and comment lines, so there is nothing to set.\n\n"
       "## What to do next\n\n```bash\ngit vrel why billing --edit\n```\n"},
      {"exit 3; :",
       "git vrel why: editor `exit 3; :` exited with exit status: 3.\n\n"
       "The editor `exit 3; :` exited with a non-zero status (exit status: 3), so the why body was not set.\n\n"
       "## What to do next\n\n```bash\ngit vrel why billing --edit\n```\n"},
      {"kill -9 $$; :",
       "git vrel why: editor `kill -9 $$; :` exited with signal: 9 (SIGKILL).\n\n"
       "The editor `kill -9 $$; :` exited with a non-zero status (signal: 9 (SIGKILL)), so the why body was not "
       "set.\n\n## What to do next\n\n```bash\ngit vrel why billing --edit\n```\n"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    repo.write(".vrel/billing", "a rk64:1\n\nKept.\n");
    auto r = repo.vrel({"why", "billing", "--edit"}, editor(c.editor));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    // A failed edit must keep the earlier why and still remove its message file.
    EXPECT_EQ(repo.read(".vrel/billing"), "a rk64:1\n\nKept.\n");
    EXPECT_FALSE(repo.exists(".vrel/billing.EDITMSG"));
  }
}

TEST(Why, EditorChoiceAndTheMessageFileAsAnArgument) {
  ScratchRepo repo;
  // An empty GIT_EDITOR names no editor: VISUAL is next.
  RunOptions o;
  // EDITOR is `false`, which exits with 1, so a successful run also shows that VISUAL is taken
  // before EDITOR.
  o.env = {{"GIT_EDITOR", ""}, {"VISUAL", "printf 'From visual.' >"}, {"EDITOR", "false"}};
  auto r = repo.vrel({"why", "billing", "--edit"}, o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "From visual.\n");

  // The file name reaches the editor as one argument; nothing in it is run.
  auto odd = repo.vrel({"--vrel-dir", "d $(touch pwned) 'q", "why", "billing", "--edit"},
                       editor("printf 'Odd root.' >"));
  EXPECT_EQ(odd.exit_code, 0) << odd.err;
  // The directory name holds spaces, a command substitution and a single quote. Pasted unquoted
  // into the shell command, it would run `touch` and create this file; plain single quotes would
  // be broken by the name's own quote.
  EXPECT_FALSE(repo.exists("pwned"));
  EXPECT_EQ(repo.read("d $(touch pwned) 'q/billing"), "\nOdd root.\n");
}

TEST(Why, EditRefusesToWriteThroughASymlinkedMessageFile) {
  ScratchRepo repo;
  repo.write("victim", "untouched\n");
  // Makes `.vrel` exist, as creating a link inside it requires. The link's target is relative to
  // that directory, so `../victim` is the file in the repository root.
  repo.write(".vrel/.gitattributes", "* text eol=lf\n");
  testsupport::fs::create_symlink("../victim", repo.root() / ".vrel/billing.EDITMSG");
  auto r = repo.vrel({"why", "billing", "--edit"}, editor("printf 'Via link.' >"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The shell's `>` follows links, so the text would land here if the editor were handed the
  // planted link.
  EXPECT_EQ(repo.read("victim"), "untouched\n");
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "Via link.\n");
}

TEST(Why, EditsAVrelWhoseNameFillsAFileName) {
  ScratchRepo repo;
  // The editor writes the why and tells the message file's name.
  auto o = editor("f() { printf 'Long.' > \"$1\"; basename \"$1\" > seen.txt; }; f");
  // `.EDITMSG` takes 8 bytes: 247 + 8 = 255 just fits, while 248 and 249 would give 256 and 257
  // and need the shortened form.
  for (std::size_t n : {247, 248, 249}) {
    SCOPED_TRACE(n);
    std::string name = "team/" + std::string(n, 'x');
    auto r = repo.vrel({"why", name, "--edit"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(repo.vrel({"why", name}).out, "Long.\n");
    std::string seen = repo.read("seen.txt");
    ASSERT_TRUE(seen.ends_with(".EDITMSG\n")) << seen;
    // Beside the vrel file, within a file name's 255 bytes; a name too long
    // for the suffix keeps its head and gains a hash after a "~".
    if (n == 247) EXPECT_EQ(seen, std::string(n, 'x') + ".EDITMSG\n");
    else EXPECT_EQ(seen.substr(0, 231), std::string(230, 'x') + "~") << seen;
    // `basename` ends its output with a newline, which is not part of the name. In the shortened
    // form, 230 + 1 + 8 bytes are taken, leaving at most 16 for the hash.
    EXPECT_LE(seen.size() - 1, 255U);
    EXPECT_FALSE(repo.exists(".vrel/team/" + seen.substr(0, seen.size() - 1)));
  }
}

TEST(Why, ControlCharactersAreEscapedOnATerminal) {
  ScratchRepo repo;
  repo.write(".vrel/billing", "a rk64:1\n\nTitle\x1b]0;owned\x07 and\ttab.\nSecond \xc2\x9b line.\n");
  repo.write(".vrel/broken", "no\x1b[2Jspace\n");
  auto shown = repo.vrel_on_terminal({"why", "billing"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, "Title\\x1b]0;owned\\x07 and\ttab.\nSecond \\u{9b} line.\n");
  // A read error quotes the file's line; the report is escaped too.
  auto failed = repo.vrel_on_terminal({"why", "broken"});
  EXPECT_EQ(failed.exit_code, 1);
  // The terminal run's `out` carries the error report as well, so it is searched there; the piped
  // run below finds it in `err`.
  EXPECT_NE(failed.out.find("no space found in `no\\x1b[2Jspace`"), std::string::npos) << failed.out;

  // A pipe gets the bytes as they are.
  EXPECT_EQ(repo.vrel({"why", "billing"}).out, "Title\x1b]0;owned\x07 and\ttab.\nSecond \xc2\x9b line.\n");
  EXPECT_NE(repo.vrel({"why", "broken"}).err.find("no space found in `no\x1b[2Jspace`"), std::string::npos);
}

}  // namespace
