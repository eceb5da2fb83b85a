// `git vrel history`: the committed timeline and the work tree's account, as
// XML and JSON byte for byte, `--limit` and `--since`, and every error.
#include <gtest/gtest.h>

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
