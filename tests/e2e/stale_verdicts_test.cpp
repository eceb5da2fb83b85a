// Verdicts that a check in CI or a pre-commit hook relies on, each in the
// states that once gave a false or a missed drift. Every expectation holds
// with the caches off, cold and warm.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filters.hpp"
#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_files.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::anchor_over;
using testsupport::expect_stale;
using testsupport::ScratchRepo;

const std::string kDash = "\xE2\x80\x94";
const std::string kText = "one\ntwo\nthree\n";

// `stale` with each of `forms` appended to `args` gives the paired output,
// with the exit code `code`.
void expect_forms(ScratchRepo& repo, const std::vector<std::string>& args, int code,
                  const std::vector<std::pair<std::vector<std::string>, std::string>>& forms) {
  for (const auto& [form, out] : forms) {
    std::vector<std::string> all = args;
    all.insert(all.end(), form.begin(), form.end());
    expect_stale(repo, all, {code, out, ""});
  }
}

std::string human(const std::string& vrel, const std::vector<std::string>& rows, const std::string& why = "Why.") {
  std::string out = "## " + vrel + "\n";
  for (const auto& r : rows) out += "- " + r + "\n";
  return out + "\n" + why + "\n";
}

std::string porcelain(const std::vector<std::string>& rows) {
  std::string out = "# porcelain v2\n";
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// x.po under a `filter` attribute whose driver is not set up, anchored as a
// range and whole, committed.
void make_unconfigured_driver(ScratchRepo& repo) {
  repo.write(".gitattributes", "*.po filter=gettext\n");
  repo.write("x.po", kText);
  repo.commit_all("po");
  ASSERT_TRUE(repo.vrels({{"add", "v", "x.po#L1-L2", "x.po"}, {"why", "v", "-m", "Why."}}));
  repo.commit_all("vrel");
}

TEST(StaleVerdicts, ADriverNobodySetUpIsNoFilter) {
  ScratchRepo repo;
  make_unconfigured_driver(repo);
  // Read as Git reads it, in every layer: clean, and drift where there is some.
  for (const char* mode : {"", "--staged", "--head"}) {
    std::vector<std::string> args = {"stale"};
    if (*mode) args.push_back(mode);
    expect_forms(repo, args, 0, {{{}, "0 stale across 1 vrel (2 anchors checked)\n"}, {{"--format", "porcelain"}, ""}});
  }
  repo.write("x.po", "ONE\ntwo\nthree\n");
  expect_forms(repo, {"stale"}, 1,
               {{{}, human("v", {"x.po " + kDash + " changed in the working tree",
                                 "x.po#L1-L2 " + kDash + " changed in the working tree"})},
                {{"--format", "porcelain"},
                 porcelain({"CHANGED\tW\tv\tx.po\t(whole)\t-", "CHANGED\tW\tv\tx.po\t1\t2"})}});
  repo.git({"add", "x.po"});
  expect_forms(repo, {"stale", "--staged"}, 1,
               {{{"--format", "porcelain"},
                 porcelain({"CHANGED\tI\tv\tx.po\t(whole)\t-", "CHANGED\tI\tv\tx.po\t1\t2"})}});
}

// A driver with commands but no process, or a required one with none, is
// still a filter this program cannot apply.
TEST(StaleVerdicts, ADriverSetUpWithoutAProcessStillFails) {
  for (const auto& setting : std::vector<std::vector<std::string>>{{"filter.gettext.clean", "cat"},
                                                                   {"filter.gettext.smudge", "cat"},
                                                                   {"filter.gettext.required", "true"}}) {
    SCOPED_TRACE(setting[0]);
    ScratchRepo repo;
    make_unconfigured_driver(repo);
    repo.git({"config", setting[0], setting[1]});
    expect_forms(repo, {"stale"}, 1,
                 {{{}, human("v", {"x.po", "x.po#L1-L2 " + kDash + " content unavailable (filter failed)"})},
                  {{"--format", "porcelain"}, porcelain({"FILTER_FAILED\t-\tv\tx.po\t1\t2"})}});
    expect_forms(repo, {"stale", "--head"}, 1,
                 {{{"--format", "porcelain"}, porcelain({"FILTER_FAILED\tv\tx.po\t1\t2"})}});
  }
}

// `add` hashes such a file in the form Git stores it: here its line ends
// normalised by the `text` attribute, as `git add` stores them.
TEST(StaleVerdicts, AddHashesAFileUnderADriverNobodySetUpAsGitStoresIt) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.po filter=gettext text\n");
  repo.write("x.po", "one\r\ntwo\r\n");
  ASSERT_TRUE(repo.vrels({{"add", "v", "x.po", "x.po#L1-L2"}}));
  repo.git({"add", "x.po"});
  const std::string stored = repo.git({"show", ":x.po"});
  ASSERT_EQ(stored, "one\ntwo\n");
  const auto whole = anchor_over("x.po", stored), range = anchor_over("x.po", stored, 1, 2);
  EXPECT_EQ(repo.read(".vrel/v"), "x.po rk64:" + whole.hash + "\nx.po#L1-L2 rk64:" + range.hash + "\n\n");
  repo.commit_all("po");
  expect_stale(repo, {"stale"}, {0, "0 stale across 1 vrel (2 anchors checked)\n", ""});
}

// f committed and anchored whole: each layer is blamed where it differs
// from the one below.
void make_whole(ScratchRepo& repo) {
  repo.write("f", kText);
  repo.commit_all("f");
  ASSERT_TRUE(repo.vrels({{"add", "v", "f"}, {"why", "v", "-m", "Why."}}));
  repo.commit_all("vrel");
}

TEST(StaleVerdicts, AWholeFileIsBlamedOnTheLayerThatChangedIt) {
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> change;
    std::string human;
    std::string porcelain;
    std::string github;
  };
  const Case cases[] = {
      {"changed by a commit", [](ScratchRepo& r) {
         r.write("f", "ONE\ntwo\nthree\n");
         r.commit_all("edit");
       }, "f " + kDash + " changed", "CHANGED\tH\tv\tf\t(whole)\t-", "::error file=f::CHANGED [H]\n"},
      {"edited in the work tree", [](ScratchRepo& r) { r.write("f", "ONE\ntwo\nthree\n"); },
       "f " + kDash + " changed in the working tree", "CHANGED\tW\tv\tf\t(whole)\t-", "::error file=f::CHANGED [W]\n"},
      {"edited and staged", [](ScratchRepo& r) {
         r.write("f", "ONE\ntwo\nthree\n");
         r.git({"add", "f"});
       }, "f " + kDash + " changed in the index", "CHANGED\tI\tv\tf\t(whole)\t-", "::error file=f::CHANGED [I]\n"},
      {"staged, then edited again", [](ScratchRepo& r) {
         r.write("f", "ONE\ntwo\nthree\n");
         r.git({"add", "f"});
         r.write("f", "ONE\nTWO\nthree\n");
       }, "f " + kDash + " changed in the working tree", "CHANGED\tW\tv\tf\t(whole)\t-\nCHANGED\tI\tv\tf\t(whole)\t-",
       "::error file=f::CHANGED [W]\n::error file=f::CHANGED [I]\n"},
      {"changed by a commit, then edited", [](ScratchRepo& r) {
         r.write("f", "ONE\ntwo\nthree\n");
         r.commit_all("edit");
         r.write("f", "ONE\nTWO\nthree\n");
       }, "f " + kDash + " changed in the working tree", "CHANGED\tW\tv\tf\t(whole)\t-\nCHANGED\tH\tv\tf\t(whole)\t-",
       "::error file=f::CHANGED [W]\n::error file=f::CHANGED [H]\n"},
      {"edited back to the record after a commit", [](ScratchRepo& r) {
         r.write("f", "ONE\ntwo\nthree\n");
         r.commit_all("edit");
         r.write("f", kText);
       }, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo repo;
    make_whole(repo);
    c.change(repo);
    if (c.human.empty()) {
      expect_stale(repo, {"stale"}, {0, "0 stale across 1 vrel (1 anchor checked)\n", ""});
      continue;
    }
    expect_forms(repo, {"stale"}, 1,
                 {{{}, human("v", {c.human})},
                  {{"--format", "porcelain"}, porcelain({c.porcelain})},
                  {{"--format", "github-actions"}, c.github}});
  }
}

TEST(StaleVerdicts, AStagedDeletionOrRenameOfAWholeFileIsDriftInTheIndex) {
  ScratchRepo repo;
  make_whole(repo);
  repo.git({"rm", "-q", "f"});
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_forms(repo, mode, 1,
                 {{{}, human("v", {"f " + kDash + " deleted in the index"})},
                  {{"--format", "porcelain"}, porcelain({"CHANGED\tI\tv\tf\t(whole)\t-"})}});
  // Unstaged, the file is back in the index but gone from the work tree.
  repo.git({"reset", "-q", "--", "f"});
  expect_stale(repo, {"stale", "--format", "porcelain"}, {1, porcelain({"CHANGED\tW\tv\tf\t(whole)\t-"}), ""});
  expect_stale(repo, {"stale", "--staged"}, {0, "0 stale across 1 vrel (1 anchor checked)\n", ""});

  repo.git({"checkout", "--", "f"});
  repo.git({"mv", "f", "g"});
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_forms(repo, mode, 1,
                 {{{}, human("v", {"f " + kDash + " moved to g"})},
                  {{"--format", "porcelain"}, porcelain({"MOVED\tI\tv\tf\t(whole)\t-"})},
                  {{"--format", "github-actions"}, "::warning file=f::MOVED [I]\n"}});
  // Committed, the move is HEAD's.
  repo.commit_all("move");
  expect_stale(repo, {"stale", "--format", "porcelain"}, {1, porcelain({"MOVED\tH\tv\tf\t(whole)\t-"}), ""});
}

TEST(StaleVerdicts, AnUnreadableIndexIsAnError) {
  ScratchRepo repo;
  make_whole(repo);
  repo.write(".git/index", "DIRC not an index");
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_stale(repo, mode, {1, "", "error: git: load index: index file is damaged\n"});
}

// Without an index file Git reads the index as HEAD's tree: an edit in the
// work tree is drift there, and a clean work tree is clean.
TEST(StaleVerdicts, NoIndexFileReadsAsHeadsTree) {
  ScratchRepo repo;
  repo.write("f", kText);
  repo.write("g", kText);
  repo.commit_all("files");
  ASSERT_TRUE(repo.vrels({{"add", "v", "f#L1-L2", "g"}, {"why", "v", "-m", "Why."}}));
  repo.commit_all("vrel");
  fs::remove(repo.root() / ".git/index");
  expect_stale(repo, {"stale"}, {0, "0 stale across 1 vrel (2 anchors checked)\n", ""});
  repo.write("f", "ONE\ntwo\nthree\n");
  repo.write("g", "ONE\ntwo\nthree\n");
  expect_forms(repo, {"stale"}, 1,
               {{{}, human("v", {"f#L1-L2 " + kDash + " changed in the working tree",
                                 "g " + kDash + " changed in the working tree"})},
                {{"--format", "porcelain"}, porcelain({"CHANGED\tW\tv\tf\t1\t2", "CHANGED\tW\tv\tg\t(whole)\t-"})}});
  expect_stale(repo, {"stale", "--staged"}, {0, "0 stale across 1 vrel (2 anchors checked)\n", ""});
  EXPECT_FALSE(fs::exists(repo.root() / ".git/index"));
}

// An LFS path whose committed pointer names no valid object: its content
// cannot be had, even where the work tree holds the recorded text.
TEST(StaleVerdicts, AnLfsPointerWithAnInvalidIdIsNotFetched) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.txt filter=lfs\n");
  repo.write("f.txt", kText);
  repo.commit_all("plain");
  ASSERT_TRUE(repo.vrels({{"add", "v", "f.txt#L1-L1", "f.txt"}, {"why", "v", "-m", "Why."}}));
  repo.commit_all("vrel");
  repo.write("f.txt", "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'A') + "\nsize 14\n");
  repo.commit_all("pointer");
  repo.write("f.txt", kText);
  const std::string human_out = human("v", {"f.txt " + kDash + " content unavailable (LFS not fetched)",
                                            "f.txt#L1-L1 " + kDash + " content unavailable (LFS not fetched)"});
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_forms(repo, mode, 1,
                 {{{}, human_out},
                  {{"--format", "porcelain"},
                   porcelain({"LFS_NOT_FETCHED\t-\tv\tf.txt\t(whole)\t-", "LFS_NOT_FETCHED\t-\tv\tf.txt\t1\t1"})}});
  expect_stale(repo, {"stale", "--head", "--format", "porcelain"},
               {1, porcelain({"LFS_NOT_FETCHED\tv\tf.txt\t(whole)\t-", "LFS_NOT_FETCHED\tv\tf.txt\t1\t1"}), ""});
}

// An anchor that starts past the end of its file, with the hash of the
// empty text that a range past the end fingerprints as: never fresh.
TEST(StaleVerdicts, ARangePastTheEndIsNeverFresh) {
  ScratchRepo repo;
  repo.write("f", kText);
  repo.write(".vrel/v", "f#L4-L4 rk64:0000000000000000\nf#L4000000000-L4000000000 rk64:0000000000000000\n\nWhy.\n");
  repo.commit_all("past the end");
  expect_forms(repo, {"stale"}, 1,
               {{{}, human("v", {"f#L4-L4 " + kDash + " deleted", "f#L4000000000-L4000000000 " + kDash + " deleted"})},
                {{"--format", "porcelain"},
                 porcelain({"DELETED\t-\tv\tf\t4\t4", "DELETED\t-\tv\tf\t4000000000\t4000000000"})}});
  expect_stale(repo, {"stale", "--head", "--format", "porcelain"},
               {1, porcelain({"DELETED\tv\tf\t4\t4", "DELETED\tv\tf\t4000000000\t4000000000"}), ""});
}

// A range on a file HEAD does not hold yet is changed, never deleted, while
// the index or the work tree holds the file, however short it became.
TEST(StaleVerdicts, ARangeOnANewFileIsChangedNeverDeleted) {
  ScratchRepo repo;
  repo.write("base", "x\n");
  repo.commit_all("base");
  repo.write("n", "n1\nn2\nn3\nn4\n");
  repo.git({"add", "n"});
  ASSERT_TRUE(repo.vrels({{"add", "v", "n#L3-L4"}, {"why", "v", "-m", "Why."}}));
  repo.write("n", "n1\n");
  expect_forms(repo, {"stale"}, 1,
               {{{}, human("v", {"n#L3-L4 " + kDash + " changed in the working tree"})},
                {{"--format", "porcelain"}, porcelain({"CHANGED\tW\tv\tn\t3\t4", "CHANGED\tH\tv\tn\t3\t4"})}});
  repo.git({"add", "n"});
  expect_stale(repo, {"stale", "--staged", "--format", "porcelain"}, {1, porcelain({"CHANGED\tH\tv\tn\t3\t4"}), ""});

  // An intent-to-add entry holds no text yet: the work tree's recorded text
  // is pending a commit, in every mode; cut shorter, the range is changed.
  repo.git({"rm", "-q", "--cached", "n"});
  repo.write("n", "n1\nn2\nn3\nn4\n");
  repo.git({"add", "-N", "n"});
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_forms(repo, mode, 0, {{{"--format", "porcelain"}, porcelain({"RESOLVED_PENDING_COMMIT\t-\tv\tn\t3\t4"})}});
  repo.write("n", "n1\n");
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"stale"}, {"stale", "--staged"}})
    expect_forms(repo, mode, 1, {{{"--format", "porcelain"}, porcelain({"CHANGED\tH\tv\tn\t3\t4"})}});
}

}  // namespace
