// `git vrel history`: the committed timeline and the work tree's account, as
// XML and JSON byte for byte, `--limit` and `--since`, and every error.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::ScratchRepo;

// Commits everything with the author date `date`; the committer date stays fixed.
std::string commit_dated(ScratchRepo& repo, const std::string& message, const std::string& date) {
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "--allow-empty", "-m", message, "--date", date});
  return repo.head();
}

void vrel_ok(ScratchRepo& repo, const std::vector<std::string>& args) {
  auto r = repo.vrel(args);
  ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
}

// Well-formed as XML once wrapped in one root element.
void expect_well_formed(const std::string& xml) {
  RunOptions o;
  o.input = "<history>\n" + xml + "</history>\n";
  auto lint = testsupport::run({"xmllint", "--noout", "-"}, o);
  EXPECT_EQ(lint.exit_code, 0) << lint.err << *o.input;
}

// What the work tree's account may touch set aside: the status probe may
// refresh the index's cached file times, as `git status` does, and the
// engine keeps its drift-locus cache below .git/vrel.
std::map<std::string, std::string> without_caches(std::map<std::string, std::string> files) {
  files.erase(".git/index");
  std::erase_if(files, [](const auto& file) { return file.first.starts_with(".git/vrel/"); });
  return files;
}

struct Timeline {
  std::string created, edited, shrunk, dropped;
};

// billing: created with three anchors; an unrelated commit; a.txt edited and
// its anchor re-hashed; b.txt emptied under its range while the why
// changes; the vrel file's lines reordered (no section); w.md dropped. Then,
// uncommitted: a.txt edited again, c.txt anchored, b.txt's anchor removed
// and a new why. Author dates carry offsets that put the UTC day elsewhere.
Timeline make_timeline(ScratchRepo& repo) {
  Timeline t;
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "b1\nb2\nb3\n");
  repo.write("c.txt", "c1\n");
  repo.write("w.md", "whole\n");
  vrel_ok(repo, {"add", "billing", "a.txt#L1-L2", "w.md", "b.txt#L2-L3"});
  vrel_ok(repo, {"why", "billing", "-m", "Retries and the ledger agree."});
  t.created = commit_dated(repo, "Create \"billing\" & <friends>", "2024-03-01T23:30:00-05:00");
  repo.write("d.txt", "unrelated\n");
  commit_dated(repo, "unrelated", "2024-03-02T01:00:00+00:00");
  repo.write("a.txt", "ONE\ntwo\nthree\n");
  vrel_ok(repo, {"add", "billing", "a.txt#L1-L2"});
  t.edited = commit_dated(repo, "edit a", "2024-03-03T00:30:00+02:00");
  repo.write("b.txt", "");
  vrel_ok(repo, {"why", "billing", "-m", "Retries, ledger & <refunds> agree: a]]>b."});
  t.shrunk = commit_dated(repo, "shrink b", "2024-03-04T12:00:00+00:00");
  std::string file = repo.read(".vrel/billing");
  std::string anchors = file.substr(0, file.find("\n\n") + 1), why = file.substr(file.find("\n\n") + 1);
  std::string first = anchors.substr(0, anchors.find('\n') + 1);
  repo.write(".vrel/billing", anchors.substr(first.size()) + first + why);
  commit_dated(repo, "reorder", "2024-03-05T12:00:00+00:00");
  vrel_ok(repo, {"remove", "billing", "w.md"});
  t.dropped = commit_dated(repo, "drop w.md", "2024-03-06T12:00:00+00:00");

  repo.write("a.txt", "ONE\nTWO\nthree\n");
  vrel_ok(repo, {"add", "billing", "c.txt#L1-L1"});
  vrel_ok(repo, {"remove", "billing", "b.txt#L2-L3"});
  vrel_ok(repo, {"why", "billing", "-m", "Now refunds too."});
  return t;
}

TEST(History, TimelineAndWorkTreeAsXmlAndJson) {
  ScratchRepo repo;
  const Timeline t = make_timeline(repo);
  const auto before = repo.snapshot();

  auto xml = repo.vrel({"history", "billing"});
  EXPECT_EQ(xml.exit_code, 0) << xml.err;
  EXPECT_EQ(xml.err, "");
  EXPECT_EQ(xml.out,
            "<commit hash=\"" + t.created + "\" date=\"2024-03-01\" "
            "summary=\"Create &quot;billing&quot; &amp; &lt;friends&gt;\">\n"
            "<why><![CDATA[Retries and the ledger agree.]]></why>\n"
            "<anchor path=\"a.txt#L1-L2\" event=\"added\"><![CDATA[one\ntwo\n]]></anchor>\n"
            "<anchor path=\"b.txt#L2-L3\" event=\"added\"><![CDATA[b2\nb3\n]]></anchor>\n"
            "<anchor path=\"w.md\" event=\"added\"><![CDATA[whole\n]]></anchor>\n"
            "</commit>\n"
            "<commit hash=\"" + t.edited + "\" date=\"2024-03-03\" summary=\"edit a\">\n"
            "<anchor path=\"a.txt#L1-L2\" event=\"modified\"><![CDATA[ONE\ntwo\n]]></anchor>\n"
            "</commit>\n"
            "<commit hash=\"" + t.shrunk + "\" date=\"2024-03-04\" summary=\"shrink b\">\n"
            "<why><![CDATA[Retries, ledger & <refunds> agree: a]]]]><![CDATA[>b.]]></why>\n"
            "<anchor path=\"b.txt#L2-L3\" event=\"modified\">(line range past end of file)</anchor>\n"
            "</commit>\n"
            "<commit hash=\"" + t.dropped + "\" date=\"2024-03-06\" summary=\"drop w.md\">\n"
            "<anchor path=\"w.md\" event=\"removed\"/>\n"
            "</commit>\n"
            "<current>\n"
            "<why><![CDATA[Now refunds too.]]></why>\n"
            "<anchor path=\"a.txt#L1-L2\" status=\"changed in the working tree\"><![CDATA[ONE\nTWO\n]]></anchor>\n"
            "<anchor path=\"c.txt#L1-L1\" status=\"added in the working tree\"><![CDATA[c1\n]]></anchor>\n"
            "<anchor path=\"b.txt#L2-L3\" status=\"removed in the working tree\"/>\n"
            "</current>\n");
  expect_well_formed(xml.out);

  auto json = repo.vrel({"history", "billing", "--format", "json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(json.out, R"j({
  "commits": [
    {
      "anchors": [
        {
          "content": "one\ntwo\n",
          "event": "added",
          "path": "a.txt#L1-L2"
        },
        {
          "content": "b2\nb3\n",
          "event": "added",
          "path": "b.txt#L2-L3"
        },
        {
          "content": "whole\n",
          "event": "added",
          "path": "w.md"
        }
      ],
      "date": "2024-03-01",
      "hash": ")j" + t.created + R"j(",
      "summary": "Create \"billing\" & <friends>",
      "why": "Retries and the ledger agree."
    },
    {
      "anchors": [
        {
          "content": "ONE\ntwo\n",
          "event": "modified",
          "path": "a.txt#L1-L2"
        }
      ],
      "date": "2024-03-03",
      "hash": ")j" + t.edited + R"j(",
      "summary": "edit a"
    },
    {
      "anchors": [
        {
          "content": "(line range past end of file)",
          "event": "modified",
          "path": "b.txt#L2-L3"
        }
      ],
      "date": "2024-03-04",
      "hash": ")j" + t.shrunk + R"j(",
      "summary": "shrink b",
      "why": "Retries, ledger & <refunds> agree: a]]>b."
    },
    {
      "anchors": [
        {
          "event": "removed",
          "path": "w.md"
        }
      ],
      "date": "2024-03-06",
      "hash": ")j" + t.dropped + R"j(",
      "summary": "drop w.md"
    }
  ],
  "current": {
    "anchors": [
      {
        "content": "ONE\nTWO\n",
        "path": "a.txt#L1-L2",
        "status": "changed in the working tree"
      },
      {
        "content": "c1\n",
        "path": "c.txt#L1-L1",
        "status": "added in the working tree"
      },
      {
        "path": "b.txt#L2-L3",
        "status": "removed in the working tree"
      }
    ],
    "why": "Now refunds too."
  },
  "schema_version": 1,
  "vrel": "billing"
}
)j");
  EXPECT_EQ(without_caches(repo.snapshot()), without_caches(before));  // only reads
}

// `--limit` keeps the newest commits and `--since` those descending from a
// commit; an older state left out makes the timeline scoped, with a warning.
// A clean work tree with no drift has no current section.
TEST(History, LimitAndSince) {
  ScratchRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  const std::string first = commit_dated(repo, "first", "2024-01-01T00:00:00+00:00");
  vrel_ok(repo, {"why", "v", "-m", "Second."});
  const std::string second = commit_dated(repo, "second", "2024-01-02T00:00:00+00:00");
  vrel_ok(repo, {"add", "v", "a.txt#L2-L2"});
  const std::string third = commit_dated(repo, "third", "2024-01-03T00:00:00+00:00");
  repo.git({"tag", "-a", "v2", "-m", "release", second});

  const std::string s1 = "<commit hash=\"" + first + "\" date=\"2024-01-01\" summary=\"first\">\n"
                         "<anchor path=\"a.txt#L1-L1\" event=\"added\"><![CDATA[one\n]]></anchor>\n</commit>\n";
  const std::string s2 = "<commit hash=\"" + second + "\" date=\"2024-01-02\" summary=\"second\">\n"
                         "<why><![CDATA[Second.]]></why>\n</commit>\n";
  const std::string s3 = "<commit hash=\"" + third + "\" date=\"2024-01-03\" summary=\"third\">\n"
                         "<anchor path=\"a.txt#L2-L2\" event=\"added\"><![CDATA[two\n]]></anchor>\n</commit>\n";
  const std::string scoped_warning =
      "warning: history is scoped \xE2\x80\x94 `--limit`/`--since` dropped older commits; this is a partial "
      "timeline, not the complete record\n";
  struct Case {
    std::vector<std::string> options;
    std::string out, err;
  };
  const Case cases[] = {
      {{}, s1 + s2 + s3, ""},
      {{"--limit", "3"}, s1 + s2 + s3, ""},
      {{"--limit", "2"}, "<scoped/>\n" + s2 + s3, scoped_warning},
      {{"--limit", "1"}, "<scoped/>\n" + s3, scoped_warning},
      {{"--limit", "0"}, "<scoped/>\n", scoped_warning},
      {{"--since", "HEAD~1"}, "<scoped/>\n" + s2 + s3, scoped_warning},
      {{"--since", first}, s1 + s2 + s3, ""},  // a root commit: nothing older exists
      {{"--since", "v2"}, "<scoped/>\n" + s2 + s3, scoped_warning},  // an annotated tag is its commit
      {{"--since", "HEAD^{tree}"}, "<scoped/>\n", scoped_warning},  // no commit descends from a tree
      {{"--since", "HEAD", "--limit", "1"}, "<scoped/>\n" + s3, scoped_warning},
      {{"--since", "HEAD", "--limit", "0"}, "<scoped/>\n", scoped_warning},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"history", "v"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::PrintToString(c.options));
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  auto json = repo.vrel({"history", "v", "--limit", "0", "--format", "json"});
  EXPECT_EQ(json.out, "{\n  \"commits\": [],\n  \"schema_version\": 1,\n  \"scoped\": true,\n  \"vrel\": \"v\"\n}\n");
  EXPECT_EQ(json.err, scoped_warning);
}

// Placeholders for content that is not there or not text, and a commit that
// deletes the vrel file: every anchor removed and the why emptied. With the
// file gone everywhere nothing is uncommitted.
TEST(History, PlaceholdersAndADeletedVrel) {
  ScratchRepo repo;
  repo.write("bin.dat", std::string("\x00\xff\x01 binary", 10));
  repo.write("latin1.txt", "caf\xe9\n");
  repo.write(".vrel/p", "bin.dat rk64:0000000000000001\nlatin1.txt#L1-L1 rk64:0000000000000002\n"
                        "missing.txt#L1-L1 rk64:0000000000000003\n\nKeep them.\n");
  const std::string created = commit_dated(repo, "create", "2024-01-01T00:00:00+00:00");
  repo.git({"rm", "-q", ".vrel/p"});
  const std::string deleted = commit_dated(repo, "delete", "2024-01-02T00:00:00+00:00");

  auto r = repo.vrel({"history", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "<commit hash=\"" + created + "\" date=\"2024-01-01\" summary=\"create\">\n"
            "<why><![CDATA[Keep them.]]></why>\n"
            "<anchor path=\"bin.dat\" event=\"added\">(binary or non-UTF-8 content)</anchor>\n"
            "<anchor path=\"latin1.txt#L1-L1\" event=\"added\">(binary or non-UTF-8 content)</anchor>\n"
            "<anchor path=\"missing.txt#L1-L1\" event=\"added\">(file absent at this commit)</anchor>\n"
            "</commit>\n"
            "<commit hash=\"" + deleted + "\" date=\"2024-01-02\" summary=\"delete\">\n"
            "<why><![CDATA[]]></why>\n"
            "<anchor path=\"bin.dat\" event=\"removed\"/>\n"
            "<anchor path=\"latin1.txt#L1-L1\" event=\"removed\"/>\n"
            "<anchor path=\"missing.txt#L1-L1\" event=\"removed\"/>\n"
            "</commit>\n");
}

// Texts from the repository that XML cannot carry as they are: the document
// stays well-formed, and nothing printed holds a raw control character.
TEST(History, HostileTextsStayWellFormed) {
  ScratchRepo repo;
  repo.write("x\"<&>'.txt", std::string("]]>\x01\x1b[31m\xc3\n", 10));
  repo.write(".vrel/h", "x\"<&>'.txt#L1-L1 rk64:0000000000000001\n\nA \x1b[1mwhy]]> & <b>\n");
  commit_dated(repo, "summary \x1b[2J \"<&>'", "2024-01-01T00:00:00+00:00");
  repo.write("x\"<&>'.txt", "changed\n");
  auto r = repo.vrel({"history", "h"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_well_formed(r.out);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("path=\"x&quot;&lt;&amp;&gt;&apos;.txt#L1-L1\""), std::string::npos) << r.out;
}

// Anchor paths that leave the work tree, enter .git or pass a symbolic link
// are never read for the work tree's account: a path that fails the check is
// unavailable content and one through a link is gone, though .git/config and
// a.txt (through `up`) are there to be read.
TEST(History, WorkTreeAccountReadsNoUnsafePath) {
  ScratchRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit_all("first");
  std::filesystem::create_directory_symlink(repo.root(), repo.root() / "up");
  repo.write(".vrel/v", "../sub#L1-L1 rk64:0000000000000001\n.git/config rk64:0000000000000002\n"
                        "up/a.txt#L1-L1 rk64:0000000000000003\n\nWhy.\n");
  auto r = repo.vrel({"history", "v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "<current>\n"
            "<why><![CDATA[Why.]]></why>\n"
            "<anchor path=\"../sub#L1-L1\" status=\"content unavailable (I/O error)\"/>\n"
            "<anchor path=\".git/config\" status=\"content unavailable (I/O error)\"/>\n"
            "<anchor path=\"up/a.txt#L1-L1\" status=\"deleted\"/>\n"
            "</current>\n");
}

// Bad input: each gets its message and exit code on standard error, prints
// nothing on standard output and writes nothing.
TEST(History, Errors) {
  auto not_found = [](const std::string& name) {
    return "git vrel history: no vrel named `" + name + "`.\n\nNo commit in the current history touched `.vrel/" +
           name + "`, and the vrel does not exist in the working tree or at HEAD.\n\n## What to do next\n\n"
           "```bash\ngit vrel list\n```\n";
  };
  auto bad_since = [](const std::string& since) {
    return "git vrel history: `--since " + since + "` could not be resolved.\n\ngit: could not resolve `" + since +
           "`\n\n## What to do next\n\nPass a valid commit-ish or date (e.g. a SHA, tag, or `HEAD~5`).\n";
  };
  const std::string unborn = "error: git: resolve HEAD: reference 'refs/heads/main' not found\n";

  ScratchRepo empty;
  empty.write(".vrel/v", "a.txt#L1-L1 rk64:0000000000000001\n\nWhy.\n");
  ScratchRepo repo;
  repo.write("a.txt", "one\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  repo.write(".vrel/broken", "a.txt#L1-L1 rk64:0000000000000001\n");
  repo.commit_all("first");
  repo.write(".vrel/broken", "not an anchor line\n");
  repo.write(".vrel/new-bad", "not an anchor line\n");
  const std::string parse_error =
      "error: invalid vrel file: line 1: malformed hash part `line`: expected `<algorithm>:<content-hash>`\n";

  struct Case {
    ScratchRepo* repo;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {&repo, {"history", "nope"}, not_found("nope")},
      {&repo, {"history", "nope", "--limit", "0"}, not_found("nope")},
      {&repo, {"history", "../x"}, not_found("../x")},
      {&repo, {"history", "../.vrel/v"}, not_found("../.vrel/v")},
      {&repo, {"history", "/etc/passwd"}, not_found("/etc/passwd")},
      {&repo, {"history", "v", "--since", "2024-01-01"}, bad_since("2024-01-01")},
      {&repo, {"history", "v", "--since", "no-such-rev"}, bad_since("no-such-rev")},
      {&repo, {"history", "broken"}, parse_error},
      {&repo, {"history", "new-bad"}, parse_error},  // only in the work tree
      {&empty, {"history", "v"}, unborn},
      {&empty, {"history", "nope", "--limit", "0"}, not_found("nope")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto before = c.repo->snapshot();
    auto r = c.repo->vrel(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(c.repo->snapshot(), before);
  }
}

}  // namespace

namespace {

// Commits everything with both dates at `date`, so that commit times order
// the history as the test says.
std::string commit_on(ScratchRepo& repo, const std::string& message, const std::string& date) {
  repo.git({"add", "-A"});
  auto env = ScratchRepo::base_env();
  env["GIT_AUTHOR_DATE"] = date;
  env["GIT_COMMITTER_DATE"] = date;
  auto r = testsupport::run({"git", "commit", "-q", "--allow-empty", "-m", message}, {.cwd = repo.root(), .env = env});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return repo.head();
}

// Starts a merge of `branches` that takes the current branch's tree, for the
// test to settle the vrel by hand before committing it.
void start_merge(ScratchRepo& repo, const std::vector<std::string>& branches) {
  std::vector<std::string> args = {"merge", "-q", "--no-ff", "--no-commit", "-s", "ours"};
  args.insert(args.end(), branches.begin(), branches.end());
  repo.git(args);
}

std::string section(const std::string& hash, const std::string& date, const std::string& summary,
                    const std::string& body) {
  return "<commit hash=\"" + hash + "\" date=\"" + date + "\" summary=\"" + summary + "\">\n" + body + "</commit>\n";
}

std::string added(const std::string& path, const std::string& text) {
  return "<anchor path=\"" + path + "\" event=\"added\"><![CDATA[" + text + "]]></anchor>\n";
}

std::string why(const std::string& text) { return "<why><![CDATA[" + text + "]]></why>\n"; }

// Two branches each change the vrel, and the merge settles the why: every
// commit is compared with its own first parent, so main's commit does not
// "remove" the anchor the side branch added, and the merge is listed with
// what it settled against main.
TEST(History, EachCommitAgainstItsOwnParent) {
  ScratchRepo repo;
  repo.write("a.txt", "a1\na2\n");
  repo.write("b.txt", "b1\nb2\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  vrel_ok(repo, {"why", "v", "-m", "First why."});
  const std::string created = commit_on(repo, "create", "2024-03-01T12:00:00+00:00");
  repo.git({"checkout", "-q", "-b", "side"});
  vrel_ok(repo, {"add", "v", "b.txt#L1-L1"});
  const std::string side = commit_on(repo, "side adds b", "2024-03-02T12:00:00+00:00");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "A1\na2\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  vrel_ok(repo, {"why", "v", "-m", "Main's why."});
  const std::string main_edit = commit_on(repo, "main edits a", "2024-03-03T12:00:00+00:00");
  start_merge(repo, {"side"});
  vrel_ok(repo, {"add", "v", "b.txt#L1-L1"});
  vrel_ok(repo, {"why", "v", "-m", "Settled in the merge."});
  const std::string merge = commit_on(repo, "Merge side", "2024-03-04T12:00:00+00:00");

  auto xml = repo.vrel({"history", "v"});
  EXPECT_EQ(xml.exit_code, 0) << xml.err;
  EXPECT_EQ(xml.err, "");
  EXPECT_EQ(xml.out, section(created, "2024-03-01", "create", why("First why.") + added("a.txt#L1-L1", "a1\n")) +
                         section(side, "2024-03-02", "side adds b", added("b.txt#L1-L1", "b1\n")) +
                         section(main_edit, "2024-03-03", "main edits a",
                                 why("Main's why.") +
                                     "<anchor path=\"a.txt#L1-L1\" event=\"modified\"><![CDATA[A1\n]]></anchor>\n") +
                         section(merge, "2024-03-04", "Merge side",
                                 why("Settled in the merge.") + added("b.txt#L1-L1", "b1\n")));

  auto json = repo.vrel({"history", "v", "--format", "json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, R"j({
  "commits": [
    {
      "anchors": [
        {
          "content": "a1\n",
          "event": "added",
          "path": "a.txt#L1-L1"
        }
      ],
      "date": "2024-03-01",
      "hash": ")j" + created + R"j(",
      "summary": "create",
      "why": "First why."
    },
    {
      "anchors": [
        {
          "content": "b1\n",
          "event": "added",
          "path": "b.txt#L1-L1"
        }
      ],
      "date": "2024-03-02",
      "hash": ")j" + side + R"j(",
      "summary": "side adds b"
    },
    {
      "anchors": [
        {
          "content": "A1\n",
          "event": "modified",
          "path": "a.txt#L1-L1"
        }
      ],
      "date": "2024-03-03",
      "hash": ")j" + main_edit + R"j(",
      "summary": "main edits a",
      "why": "Main's why."
    },
    {
      "anchors": [
        {
          "content": "b1\n",
          "event": "added",
          "path": "b.txt#L1-L1"
        }
      ],
      "date": "2024-03-04",
      "hash": ")j" + merge + R"j(",
      "summary": "Merge side",
      "why": "Settled in the merge."
    }
  ],
  "schema_version": 1,
  "vrel": "v"
}
)j");
}

// An octopus merge whose vrel file is none of its parents' is listed, with
// its events against its first parent; the branch that left the vrel alone
// has no section.
TEST(History, OctopusMerge) {
  ScratchRepo repo;
  repo.write("a.txt", "a1\n");
  repo.write("b.txt", "b1\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  vrel_ok(repo, {"why", "v", "-m", "Base."});
  const std::string created = commit_on(repo, "create", "2024-03-01T12:00:00+00:00");
  repo.git({"checkout", "-q", "-b", "x"});
  vrel_ok(repo, {"add", "v", "b.txt#L1-L1"});
  const std::string x = commit_on(repo, "x", "2024-03-02T12:00:00+00:00");
  repo.git({"checkout", "-q", "-b", "y", "main"});
  vrel_ok(repo, {"why", "v", "-m", "From y."});
  const std::string y = commit_on(repo, "y", "2024-03-03T12:00:00+00:00");
  repo.git({"checkout", "-q", "-b", "z", "main"});
  repo.write("c.txt", "unrelated\n");
  commit_on(repo, "z", "2024-03-04T12:00:00+00:00");
  repo.git({"checkout", "-q", "main"});
  start_merge(repo, {"x", "y", "z"});
  vrel_ok(repo, {"add", "v", "b.txt#L1-L1"});
  vrel_ok(repo, {"why", "v", "-m", "All three."});
  const std::string octopus = commit_on(repo, "octopus", "2024-03-05T12:00:00+00:00");
  ASSERT_EQ(repo.git({"rev-list", "--parents", "-n", "1", "HEAD"}).size(), 5 * 41u);  // the merge and its four parents

  auto r = repo.vrel({"history", "v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, section(created, "2024-03-01", "create", why("Base.") + added("a.txt#L1-L1", "a1\n")) +
                       section(x, "2024-03-02", "x", added("b.txt#L1-L1", "b1\n")) +
                       section(y, "2024-03-03", "y", why("From y.")) +
                       section(octopus, "2024-03-05", "octopus", why("All three.") + added("b.txt#L1-L1", "b1\n")));
}

// A change of an anchored file that is not UTF-8 is a change, though old
// and new content show as the same placeholder; so is a change of line
// endings alone.
TEST(History, ContentIsComparedAsBytes) {
  ScratchRepo repo;
  repo.write("latin1.txt", "caf\xe9\nna\xefve\n");
  repo.write("bin.dat", std::string("\x00\xff\x01", 3));
  repo.write("crlf.txt", "one\ntwo\n");
  repo.write(".vrel/v", "bin.dat rk64:0000000000000001\ncrlf.txt#L1-L2 rk64:0000000000000002\n"
                        "latin1.txt#L1-L1 rk64:0000000000000003\n\nKeep them.\n");
  const std::string created = commit_on(repo, "create", "2024-03-01T12:00:00+00:00");
  repo.write("latin1.txt", "th\xe9\nna\xefve\n");
  repo.write(".vrel/v", "bin.dat rk64:0000000000000001\ncrlf.txt#L1-L2 rk64:0000000000000002\n"
                        "latin1.txt#L1-L1 rk64:0000000000000004\n\nKeep them.\n");
  const std::string reanchored = commit_on(repo, "re-anchor latin1", "2024-03-02T12:00:00+00:00");
  repo.write("bin.dat", std::string("\x00\xfe\x01", 3));
  repo.write("crlf.txt", "one\r\ntwo\r\n");
  repo.write("latin1.txt", "th\xe9\nNA\xefVE\n");  // outside the range
  repo.write(".vrel/v", "bin.dat rk64:0000000000000005\ncrlf.txt#L1-L2 rk64:0000000000000006\n"
                        "latin1.txt#L1-L1 rk64:0000000000000004\n\nKeep them.\n");
  const std::string rest = commit_on(repo, "binary and line endings", "2024-03-03T12:00:00+00:00");

  auto r = repo.vrel({"history", "v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string not_text = "(binary or non-UTF-8 content)";
  auto modified = [](const std::string& path, const std::string& body) {
    return "<anchor path=\"" + path + "\" event=\"modified\">" + body + "</anchor>\n";
  };
  EXPECT_EQ(r.out.substr(0, r.out.find("<current>")),
            section(created, "2024-03-01", "create",
                    why("Keep them.") + "<anchor path=\"bin.dat\" event=\"added\">" + not_text + "</anchor>\n" +
                        added("crlf.txt#L1-L2", "one\ntwo\n") + "<anchor path=\"latin1.txt#L1-L1\" event=\"added\">" +
                        not_text + "</anchor>\n") +
                section(reanchored, "2024-03-02", "re-anchor latin1", modified("latin1.txt#L1-L1", not_text)) +
                section(rest, "2024-03-03", "binary and line endings",
                        modified("bin.dat", not_text) + modified("crlf.txt#L1-L2", "<![CDATA[one\ntwo\n]]>")));
}

// A shallow clone's timeline starts at the clone's boundary, whose commit
// shows the vrel as it found it, and says that it was cut short.
TEST(History, ShallowClone) {
  ScratchRepo origin;
  origin.write("a.txt", "a1\na2\na3\n");
  vrel_ok(origin, {"add", "v", "a.txt#L1-L1"});
  commit_on(origin, "one", "2024-03-01T12:00:00+00:00");
  vrel_ok(origin, {"add", "v", "a.txt#L2-L2"});
  const std::string two = commit_on(origin, "two", "2024-03-02T12:00:00+00:00");
  vrel_ok(origin, {"why", "v", "-m", "Three."});
  const std::string three = commit_on(origin, "three", "2024-03-03T12:00:00+00:00");
  vrel_ok(origin, {"add", "v", "a.txt#L3-L3"});
  const std::string four = commit_on(origin, "four", "2024-03-04T12:00:00+00:00");

  testsupport::TempDir dir;
  const auto clone = dir.path() / "clone";
  auto cloned = testsupport::run(
      {"git", "clone", "-q", "--depth", "3", "file://" + origin.root().string(), clone.string()},
      {.env = ScratchRepo::base_env()});
  ASSERT_EQ(cloned.exit_code, 0) << cloned.err;
  auto history = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {testsupport::git_vrel_bin(), "history", "v"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, {.cwd = clone, .env = ScratchRepo::base_env()});
  };
  const std::string warning =
      "warning: history is scoped \xE2\x80\x94 the shallow clone holds no older commits of this vrel; this is a "
      "partial timeline, not the complete record\n";

  auto xml = history({});
  EXPECT_EQ(xml.exit_code, 0) << xml.err;
  EXPECT_EQ(xml.err, warning);
  EXPECT_EQ(xml.out, "<scoped/>\n" +
                         section(two, "2024-03-02", "two", added("a.txt#L1-L1", "a1\n") + added("a.txt#L2-L2", "a2\n")) +
                         section(three, "2024-03-03", "three", why("Three.")) +
                         section(four, "2024-03-04", "four", added("a.txt#L3-L3", "a3\n")));
  auto json = history({"--format", "json", "--limit", "1"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out, R"j({
  "commits": [
    {
      "anchors": [
        {
          "content": "a3\n",
          "event": "added",
          "path": "a.txt#L3-L3"
        }
      ],
      "date": "2024-03-04",
      "hash": ")j" + four + R"j(",
      "summary": "four"
    }
  ],
  "schema_version": 1,
  "scoped": true,
  "vrel": "v"
}
)j");
  EXPECT_EQ(json.err,
            "warning: history is scoped \xE2\x80\x94 `--limit`/`--since` dropped older commits; this is a partial "
            "timeline, not the complete record\n" + warning);
}

// Commit times that run backwards never list a commit before one it
// descends from: the timeline is oldest first by ancestry, then by time.
TEST(History, CommitDatesOutOfOrder) {
  ScratchRepo repo;
  repo.write("a.txt", "a1\na2\n");
  vrel_ok(repo, {"add", "v", "a.txt#L1-L1"});
  const std::string first = commit_on(repo, "first, dated last", "2024-05-01T12:00:00+00:00");
  vrel_ok(repo, {"why", "v", "-m", "Second."});
  const std::string second = commit_on(repo, "second", "2024-04-01T12:00:00+00:00");
  repo.git({"checkout", "-q", "-b", "side", first});
  vrel_ok(repo, {"add", "v", "a.txt#L2-L2"});
  const std::string side = commit_on(repo, "side, dated first", "2024-01-01T12:00:00+00:00");
  repo.git({"checkout", "-q", "main"});
  start_merge(repo, {"side"});
  vrel_ok(repo, {"add", "v", "a.txt#L2-L2"});
  const std::string merge = commit_on(repo, "merge", "2024-02-01T12:00:00+00:00");

  auto r = repo.vrel({"history", "v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, section(first, "2024-05-01", "first, dated last", added("a.txt#L1-L1", "a1\n")) +
                       section(side, "2024-01-01", "side, dated first", added("a.txt#L2-L2", "a2\n")) +
                       section(second, "2024-04-01", "second", why("Second.")) +
                       section(merge, "2024-02-01", "merge", added("a.txt#L2-L2", "a2\n")));
}

}  // namespace

namespace {

// A history with topic branches and merges, written with fast-import: the
// files f0..f5 change now and then, and so does the vrel file .vrel/v (an
// anchor comes, goes or is re-hashed, the why changes, the lines are
// reordered, the file is deleted and made again), on main and on topics;
// merges take main's vrel, the topic's, or settle one of their own.
std::string merge_history_stream(std::uint32_t seed) {
  std::uint32_t rnd = seed;
  auto next = [&](std::uint32_t n) { return rnd = rnd * 1103515245u + 12345u, (rnd >> 8) % n; };
  struct Branch {
    std::string ref;
    std::map<std::string, int> files;
    std::vector<std::string> anchors;
    std::string why = "Why zero.";
    bool vrel = true;
    int tip = 0;
  };
  auto file_text = [](const std::string& path, int version) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += path + " line " + std::to_string(i) + (i == version % 8 ? " v" + std::to_string(version) : "") + "\n";
    return s;
  };
  auto vrel_text = [](const Branch& b) {
    std::string s;
    for (const auto& a : b.anchors) s += a + "\n";
    return s + "\n" + b.why + "\n";
  };
  std::string out;
  int mark = 0, hashes = 0, version = 0;
  auto data = [&](const std::string& text) { out += "data " + std::to_string(text.size()) + "\n" + text + "\n"; };
  auto commit = [&](Branch& b, const std::map<std::string, std::optional<std::string>>& changes, int merge_mark,
                    const std::string& from) {
    ++mark;
    out += "commit " + b.ref + "\nmark :" + std::to_string(mark) + "\n";
    const std::string when = std::to_string(1700000000 + mark * 60);
    out += "author A <a@e> " + when + " +0000\ncommitter C <c@e> " + when + " +0000\n";
    data("commit " + std::to_string(mark));
    if (!from.empty()) out += "from " + from + "\n";
    if (merge_mark) out += "merge :" + std::to_string(merge_mark) + "\n";
    for (const auto& [path, text] : changes) {
      if (!text) {
        out += "D " + path + "\n";
        continue;
      }
      out += "M 100644 inline " + path + "\n";
      data(*text);
    }
    out += "\n";
    b.tip = mark;
  };
  auto anchor = [&](int file) {
    const int start = 1 + static_cast<int>(next(6));
    return "f" + std::to_string(file) + ".txt#L" + std::to_string(start) + "-L" + std::to_string(start + next(3)) +
           " rk64:" + fmt::format("{:016x}", ++hashes);
  };

  Branch main{"refs/heads/main"};
  std::map<std::string, std::optional<std::string>> first;
  for (int f = 0; f < 6; ++f) {
    main.files["f" + std::to_string(f) + ".txt"] = 0;
    first["f" + std::to_string(f) + ".txt"] = file_text("f" + std::to_string(f) + ".txt", 0);
  }
  main.anchors = {anchor(0), anchor(1)};
  first[".vrel/v"] = vrel_text(main);
  commit(main, first, 0, "");
  std::vector<Branch> topics;
  for (int step = 0; step < 220; ++step) {
    if (!topics.empty() && next(5) == 0) {
      Branch t = topics.front();
      topics.erase(topics.begin());
      std::map<std::string, std::optional<std::string>> changes;
      for (const auto& [path, v] : t.files)
        if (main.files[path] != v) main.files[path] = std::max(main.files[path], v), changes[path] = file_text(path, main.files[path]);
      switch (next(3)) {
        case 0: break;  // main's vrel
        case 1: main.anchors = t.anchors, main.why = t.why, main.vrel = t.vrel; break;  // the topic's
        default:  // one of the merge's own: the union of both sides' anchors, a few kept
          for (const auto& a : t.anchors)
            if (std::find(main.anchors.begin(), main.anchors.end(), a) == main.anchors.end()) main.anchors.push_back(a);
          if (main.anchors.size() > 6) main.anchors.erase(main.anchors.begin(), main.anchors.end() - 6);
          main.why = "Settled at " + std::to_string(step) + ".";
          main.vrel = true;
      }
      changes[".vrel/v"] = main.vrel ? std::optional(vrel_text(main)) : std::nullopt;
      commit(main, changes, t.tip, "");
      continue;
    }
    Branch* b = &main;
    std::string from;
    if (topics.size() < 2 && next(4) == 0) {
      topics.push_back(main);
      topics.back().ref = "refs/heads/t" + std::to_string(step);
      b = &topics.back();
      from = "refs/heads/main";
    } else if (!topics.empty() && next(3) != 0) {
      b = &topics[next(static_cast<std::uint32_t>(topics.size()))];
    }
    std::map<std::string, std::optional<std::string>> changes;
    if (next(2) == 0) {
      const std::string path = "f" + std::to_string(next(6)) + ".txt";
      b->files[path] = ++version;
      changes[path] = file_text(path, version);
    }
    if (next(2) == 0) {
      switch (next(6)) {
        case 0: if (b->anchors.size() < 6) b->anchors.push_back(anchor(static_cast<int>(next(6)))); break;
        case 1: if (b->anchors.size() > 1) b->anchors.erase(b->anchors.begin() + next(static_cast<std::uint32_t>(b->anchors.size()))); break;
        case 2: if (!b->anchors.empty()) b->anchors[0] = b->anchors[0].substr(0, b->anchors[0].find(' ')) + " rk64:" + fmt::format("{:016x}", ++hashes); break;
        case 3: b->why = "Why " + std::to_string(step) + "."; break;
        case 4: std::rotate(b->anchors.begin(), b->anchors.begin() + 1, b->anchors.end()); break;
        default: b->vrel = !b->vrel;
      }
      changes[".vrel/v"] = b->vrel ? std::optional(vrel_text(*b)) : std::nullopt;
    }
    commit(*b, changes, 0, from);
  }
  return out;
}

// The blobs named by "<rev>:<path>" specs, read in one `git cat-file
// --batch`; none for a spec that names nothing.
std::vector<std::optional<std::string>> cat_blobs(ScratchRepo& repo, const std::vector<std::string>& specs) {
  std::string input;
  for (const auto& spec : specs) input += spec + "\n";
  auto r = repo.git_result({"cat-file", "--batch"}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::optional<std::string>> out;
  for (std::size_t at = 0; at < r.out.size() && out.size() < specs.size();) {
    const std::size_t nl = r.out.find('\n', at);
    const std::string header = r.out.substr(at, nl - at);
    at = nl + 1;
    if (header.ends_with(" missing") || header.ends_with(" ambiguous")) {
      out.emplace_back();
      continue;
    }
    const std::size_t size = std::stoul(header.substr(header.rfind(' ') + 1));
    out.emplace_back(header.find(" blob ") != std::string::npos ? std::optional(r.out.substr(at, size)) : std::nullopt);
    at += size + 1;
  }
  out.resize(specs.size());
  return out;
}

// The vrel file's anchor addresses in order and its why, as far as the
// oracle needs them; none when the file is absent.
struct OracleVrel {
  std::vector<std::string> addresses;
  std::string why;
};

std::optional<OracleVrel> oracle_vrel(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  OracleVrel v;
  const std::size_t blank = text->find("\n\n");
  std::istringstream lines(text->substr(0, blank));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) v.addresses.push_back(line.substr(0, line.find(' ')));
  v.why = blank == std::string::npos ? "" : text->substr(blank + 2);
  while (!v.why.empty() && v.why.back() == '\n') v.why.pop_back();
  return v;
}

// The anchored text of an address in a file's content (its lines, each with
// its line feed; the whole file for a whole-file address).
std::optional<std::string> oracle_content(const std::optional<std::string>& file, const std::string& address) {
  const std::size_t hash = address.find("#L");
  if (!file || hash == std::string::npos) return file;
  const int start = std::stoi(address.substr(hash + 2));
  const int end = std::stoi(address.substr(address.find("-L") + 2));
  std::istringstream lines(*file);
  std::string out;
  int n = 0;
  for (std::string line; std::getline(lines, line);)
    if (++n >= start && n <= end) out += line + "\n";
  return n < start ? "(past end)" : out;
}

// Which commits a timeline must list, found with git alone: the commits `git
// log` shows changing the vrel file (no merges with --full-history, merges
// with --cc), kept when an anchor's content (as `git cat-file` gives the
// files) or the why differs from the first parent's. Oldest first, in
// git's date order.
std::vector<std::string> oracle_sections(ScratchRepo& repo) {
  const std::string file = ".vrel/v";
  std::set<std::string> listed;
  const std::string plain = repo.git({"log", "--full-history", "--no-merges", "--format=%H", "--", file});
  for (std::size_t at = 0; at + 40 <= plain.size(); at += 41) listed.insert(plain.substr(at, 40));
  const std::string cc = repo.git({"log", "--full-history", "--merges", "--cc", "--format=%x01%H", "--name-only", "--", file});
  for (std::size_t at = cc.find('\x01'); at != std::string::npos; at = cc.find('\x01', at + 1)) {
    const std::size_t end = cc.find('\x01', at + 1);
    if (cc.substr(at, end - at).find("\n" + file + "\n") != std::string::npos) listed.insert(cc.substr(at + 1, 40));
  }
  // Each listed commit and its first parent, newest first.
  std::vector<std::pair<std::string, std::string>> commits;
  std::istringstream order(repo.git({"rev-list", "--date-order", "--parents", "HEAD"}));
  for (std::string line; std::getline(order, line);)
    if (listed.count(line.substr(0, 40))) commits.emplace_back(line.substr(0, 40), line.size() > 41 ? line.substr(41, 40) : "");
  std::vector<std::string> vrel_specs;
  for (const auto& [k, parent] : commits) vrel_specs.insert(vrel_specs.end(), {k + ":" + file, parent + ":" + file});
  const auto vrel_texts = cat_blobs(repo, vrel_specs);
  std::vector<std::pair<std::optional<OracleVrel>, std::optional<OracleVrel>>> vrels;
  std::vector<std::string> file_specs;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& [k, parent] = commits[i];
    vrels.emplace_back(oracle_vrel(vrel_texts[2 * i]), parent.empty() ? std::nullopt : oracle_vrel(vrel_texts[2 * i + 1]));
    if (vrels.back().first)
      for (const auto& a : vrels.back().first->addresses)
        file_specs.insert(file_specs.end(), {k + ":" + a.substr(0, a.find("#L")), parent + ":" + a.substr(0, a.find("#L"))});
  }
  const auto files = cat_blobs(repo, file_specs);
  std::vector<std::string> out;
  std::size_t next_file = 0;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& [now, before] = vrels[i];
    bool changed = (now ? now->why : "") != (before ? before->why : "");
    const std::vector<std::string> none;
    const auto& now_addresses = now ? now->addresses : none;
    const auto& before_addresses = before ? before->addresses : none;
    for (const auto& a : now_addresses) {
      const auto& here = files[next_file++];
      const auto& there = files[next_file++];
      changed = changed || std::find(before_addresses.begin(), before_addresses.end(), a) == before_addresses.end() ||
                oracle_content(here, a) != oracle_content(there, a);
    }
    for (const auto& a : before_addresses)
      changed = changed || std::find(now_addresses.begin(), now_addresses.end(), a) == now_addresses.end();
    if (changed) out.push_back(commits[i].first);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Over a history with merges, with and without a commit-graph, the
// timeline lists exactly the commits git's own log names that changed what
// the vrel says, each once, in git's date order.
TEST(History, AgreesWithGitLogAcrossMerges) {
  for (std::uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    ScratchRepo repo;
    auto imported = repo.git_result({"fast-import", "--quiet"}, merge_history_stream(seed));
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    repo.git({"reset", "-q", "--hard", "main"});
    ASSERT_GT(std::stoi(repo.git({"rev-list", "--merges", "--count", "HEAD"})), 10);
    const auto expected = oracle_sections(repo);
    ASSERT_GT(expected.size(), 20u);
    std::string without;
    for (bool graph : {false, true}) {
      if (graph) repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
      auto r = repo.vrel({"history", "v", "--format", "json"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      auto doc = nlohmann::json::parse(r.out);
      std::vector<std::string> hashes;
      for (const auto& c : doc["commits"]) hashes.push_back(c["hash"].get<std::string>());
      EXPECT_EQ(hashes, expected) << "with a commit-graph: " << graph;
      if (graph) {
        EXPECT_EQ(r.out, without);
      }
      without = r.out;
    }
  }
}

}  // namespace
