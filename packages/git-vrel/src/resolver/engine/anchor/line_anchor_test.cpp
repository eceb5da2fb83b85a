/*
 * Pins down the verdict for one anchor by building small real Git repositories, changing them, and
 * comparing a one-line description of the result with an expected string. A table of rows drives a
 * single parameterized test: a row changes a common base commit, after which the repository is
 * opened, the layers named by the row are examined and the anchor is resolved. Further tests check
 * which blob ids are reported, that texts shared between layers give the same answers as separate
 * reads, and that paths leading out of the work tree, as well as bare repositories, are refused.
 * Repository changes come before the state that is to observe them.
 */
#include "resolver/engine/anchor/line_anchor.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filters.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "resolver/layers/lfs.hpp"
#include "scratch.hpp"

namespace resolver::engine::anchor {
namespace {

namespace fs = std::filesystem;
using testsupport::describe;
using testsupport::make_anchor;
using testsupport::rk64_of;
using testsupport::ScratchRepo;
using testsupport::trimmed;

const std::string kBase = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\niota\nkappa\n";
// Shares two of the anchored lines (gamma, delta): a near match of 0.5.
const std::string kNear = "gamma\ndelta\nsomething else\n";
// 40 numbered lines; the anchor on lines 20-25 is carried through two hunks:
// line 5 becomes 11 lines above it, lines 28-29 become one line below it.
std::string numbered(int from, int to) {
  // Both ends are included, so numbered(1, 4) gives four lines; a `from` above `to` gives the
  // empty text.
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("line {}\n", i);
  return s;
}
const std::string kLong = numbered(1, 40);
const std::string kLongEdited = numbered(1, 4) + numbered(101, 111) + numbered(6, 27) + "merged\n" + numbered(30, 40);

// Git LFS set up as `git lfs install` does it: the work tree holds the real
// content, the commit its pointer.
void commit_with_lfs(ScratchRepo& r, const std::string& content) {
  // With --local the filter settings go into this repository's own configuration, leaving the
  // user's untouched.
  r.git({"lfs", "install", "--local"});
  // Tracking has to come before the commit: it writes the attribute that makes Git store a pointer
  // instead of the content.
  r.git({"lfs", "track", "*.bin"});
  r.write("a.bin", content);
  r.commit_all("lfs");
}

// Puts content into the local LFS store without running Git LFS. The id is taken from the
// canonical pointer of the same content, and the object lies under two directories named by the
// id's first two pairs of digits. The id is dereferenced unchecked, so the content must be one
// whose pointer yields an id.
void write_lfs_object(ScratchRepo& r, const std::string& content) {
  auto oid = *layers::lfs::lfs_pointer_oid(layers::lfs::lfs_canonical_pointer(content));
  testsupport::write_file(r.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid, content);
}

// One scenario of the decision table. The defaults at the end let a row stop after `want` when it
// examines all layers at the usual threshold.
struct Row {
  // Also becomes the generated test name, so it has to stay distinct from the other rows' names
  // after conversion by case_name.
  const char* name;
  std::function<void(ScratchRepo&)> change;  // on top of f.txt (kBase) and h.txt (kNear) committed
  std::optional<types::Anchor> anchor;  // none: f.txt#L3-L5 as committed
  std::string want;
  // Which layers above HEAD are examined; with both false the anchor is judged on HEAD alone.
  bool worktree = true, index = true;
  // A near match counts as a move only from this similarity up, so the 0.50 of h.txt is reported
  // but never settles a verdict at the default.
  double threshold = 0.95;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name on failure instead
// of a dump of its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// One case per verdict and per way of reaching it.
std::vector<Row> decision_rows() {
  // Four lines of seven bytes each, which is the "size 28" written into the hand-made pointer
  // further down.
  const std::string lfs_real = "real 1\nreal 2\nreal 3\nreal 4\n";
  const std::string crlf = "one\r\ntwo\r\nthree\r\n";
  const std::string ident_text = "int a;\n$Id$\nint b;\n";
  const std::string rot_stored = "uryyb\njbeyq\n";  // what the rot13 clean side stores for "hello\nworld\n"
  // The rows run after this function has returned, so lambdas that need the local texts capture
  // them by copy; a reference would dangle.
  return {
      {"untouched", [](ScratchRepo&) {}, {}, "Fresh f.txt#L3-L5 src=- layers="},
      {"untouched, HEAD only", [](ScratchRepo&) {}, {}, "Fresh f.txt#L3-L5 +blob src=- layers=", false, false},
      {"unstaged edit, work tree not examined", [](ScratchRepo& r) { r.write("f.txt", "x\n" + kBase); }, {},
       "Fresh f.txt#L3-L5 +blob src=- layers=", false, true},
      {"lines inserted above", [](ScratchRepo& r) { r.write("f.txt", "new 1\nnew 2\n" + kBase); }, {},
       "Moved f.txt#L5-L7 src=- layers="},
      {"lines inserted above and staged", [](ScratchRepo& r) {
         r.write("f.txt", "new 1\nnew 2\n" + kBase);
         // Staging leaves the work tree equal to the index, so the current place can name the
         // staged blob. The unstaged row above has no blob to name. Neither has a source, because
         // the carried lines equal those of the layer below.
         r.git({"add", "f.txt"});
       }, {}, "Moved f.txt#L5-L7 +blob src=- layers="},
      {"carried through two hunks", [](ScratchRepo& r) {
         r.write("long.txt", kLong);
         r.commit_all("long");
         r.write("long.txt", kLongEdited);
       }, make_anchor("long.txt", 20, 25, rk64_of(kLong, 20, 25)), "Moved long.txt#L30-L35 src=- layers="},
      {"block moved down the file", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\nzeta\neta\ntheta\niota\nkappa\ngamma\ndelta\nepsilon\n");
       }, {}, "Moved f.txt#L8-L10 src=W layers=W"},
      {"block moved into a new staged file", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\nzeta\neta\n");
         r.write("g.txt", "top\ngamma\ndelta\nepsilon\n");
         // Staging makes g.txt a candidate for the search across paths; the next row leaves the
         // same kind of file untracked and gets no match.
         r.git({"add", "g.txt"});
       }, {}, "Moved g.txt#L2-L4 src=W layers=W"},
      {"block moved into an untracked file is not found", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\nzeta\neta\n");
         r.write("g.txt", "gamma\ndelta\nepsilon\n");
       }, {}, "Changed f.txt#L3-L3 src=W layers=W"},
      {"edited in the work tree", [](ScratchRepo& r) { r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n"); }, {},
       "Changed f.txt#L3-L5 src=W layers=W"},
      {"edited and staged", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n");
         // The work tree equals the index here, so only the step from HEAD to the index counts as
         // drift, and HEAD still matches the record.
         r.git({"add", "f.txt"});
       }, {}, "Changed f.txt#L3-L5 +blob src=I layers=I"},
      {"staged, then edited again", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n");
         r.git({"add", "f.txt"});
         // Three different texts: the work tree differs from the index and the index from HEAD,
         // while HEAD matches the record. Hence W and I, with the topmost layer as source.
         r.write("f.txt", "alpha\nbeta\ngamma\nDelta\nepsilon\n");
       }, {}, "Changed f.txt#L3-L5 src=W layers=WI"},
      {"staged edit, index not examined", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n");
         // With the index not examined, its place is taken by HEAD, so the staged edit shows up as
         // a difference of the work tree.
         r.git({"add", "f.txt"});
       }, {}, "Changed f.txt#L3-L5 src=W layers=W", true, false},
      {"changed by a commit", [](ScratchRepo& r) {
         r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n");
         r.commit_all("edit");
       }, {}, "Changed f.txt#L3-L5 src=H layers=H"},
      {"white space only", [](ScratchRepo& r) { r.write("f.txt", "alpha\nbeta\ngamma\n  delta \nepsilon\n"); }, {},
       "Changed f.txt#L3-L5 src=W layers=W equivalent"},
      {"white space only, committed on top of the recorded text", [](ScratchRepo& r) {
         // HEAD no longer holds the recorded lines, so they have to be recovered from the earlier
         // commit before the white-space comparison can be made. In the row above HEAD itself
         // still supplies them.
         r.write("f.txt", "alpha\nbeta\ngamma\n\tdelta\nepsilon\n");
         r.commit_all("indent");
       }, {}, "Changed f.txt#L3-L5 src=H layers=H equivalent"},
      {"truncated above the anchor", [](ScratchRepo& r) { r.write("f.txt", "alpha\nbeta\n"); }, {},
       "Deleted src=- layers="},
      {"deleted in the work tree, a near match elsewhere", [](ScratchRepo& r) { fs::remove(r.root() / "f.txt"); }, {},
       "Changed src=W layers=W ~h.txt#L1-L3@0.50"},
      {"deleted in the index", [](ScratchRepo& r) { r.git({"rm", "-q", "f.txt"}); }, {},
       "Changed src=I layers=I ~h.txt#L1-L3@0.50"},
      {"deleted, a copy differing in white space", [](ScratchRepo& r) {
         fs::remove(r.root() / "f.txt");
         r.write("k.txt", "gamma\n  delta\nepsilon\n");
         // The hash differs, so the exact search fails; the window comparison ignores white space
         // and scores k.txt 1.00, which passes 0.95 and makes it a move.
         r.git({"add", "k.txt"});
       }, {}, "Moved k.txt#L1-L3 src=W layers=W ~k.txt#L1-L3@1.00 ~h.txt#L1-L3@0.50"},
      {"deleted, near match below a threshold above 1", [](ScratchRepo& r) {
         fs::remove(r.root() / "f.txt");
         r.write("k.txt", "gamma\n  delta\nepsilon\n");
         // Same files as above, but a threshold of 1.5 is beyond the best score of 1.00: both near
         // matches stay listed and the verdict falls back to Changed.
         r.git({"add", "k.txt"});
       }, {}, "Changed src=W layers=W ~k.txt#L1-L3@1.00 ~h.txt#L1-L3@0.50", true, true, 1.5},
      {"never committed, nowhere", [](ScratchRepo&) {}, make_anchor("nope.txt", 1, 2, rk64_of("a\nb\n", 1, 2)),
       "Deleted src=- layers="},
      // A file not in HEAD yet is judged where the index and work tree hold it.
      {"staged new file", [](ScratchRepo& r) {
         r.write("n.txt", "n1\nn2\nn3\n");
         r.git({"add", "n.txt"});
       }, make_anchor("n.txt", 2, 3, rk64_of("n1\nn2\nn3\n", 2, 3)), "ResolvedPendingCommit n.txt#L2-L3 src=- layers="},
      {"staged new file, work tree not examined", [](ScratchRepo& r) {
         r.write("n.txt", "n1\nn2\nn3\n");
         // The pending-commit step reads the work tree's file even when that layer is not
         // examined, so the verdict equals the one of the previous row.
         r.git({"add", "n.txt"});
       }, make_anchor("n.txt", 2, 3, rk64_of("n1\nn2\nn3\n", 2, 3)), "ResolvedPendingCommit n.txt#L2-L3 src=- layers=",
       false, true},
      {"untracked new file", [](ScratchRepo& r) { r.write("n.txt", "n1\nn2\nn3\n"); },
       make_anchor("n.txt", 2, 3, rk64_of("n1\nn2\nn3\n", 2, 3)), "ResolvedPendingCommit n.txt#L2-L3 src=- layers="},
      {"staged new file edited since", [](ScratchRepo& r) {
         r.write("n.txt", "n1\nn2\nn3\n");
         r.git({"add", "n.txt"});
         r.write("n.txt", "n1\nN2\nn3\n");
       }, make_anchor("n.txt", 2, 3, rk64_of("n1\nn2\nn3\n", 2, 3)), "Changed n.txt#L2-L3 src=W layers=WH"},
      {"recorded for uncommitted work", [](ScratchRepo& r) { r.write("f.txt", "alpha\nbeta\nGAMMA\ndelta\n"); },
       make_anchor("f.txt", 3, 4, rk64_of("GAMMA\ndelta\n", 1, 2)), "ResolvedPendingCommit f.txt#L3-L4 src=- layers="},
      {"recorded for uncommitted work, HEAD only", [](ScratchRepo& r) { r.write("f.txt", "alpha\nbeta\nGAMMA\ndelta\n"); },
       make_anchor("f.txt", 3, 4, rk64_of("GAMMA\ndelta\n", 1, 2)), "ResolvedPendingCommit f.txt#L3-L4 src=- layers=",
       false, false},
      {"merge conflict", [](ScratchRepo& r) { r.merge_conflict("m.txt", "base\n", "ours\n", "theirs\n"); },
       make_anchor("m.txt", 1, 1, rk64_of("base\n", 1, 1)), "MergeConflict m.txt#L1-L1 src=- layers="},
      {"merge conflict, HEAD only", [](ScratchRepo& r) { r.merge_conflict("m.txt", "base\n", "ours\n", "theirs\n"); },
       make_anchor("m.txt", 1, 1, rk64_of("ours\n", 1, 1)), "Fresh m.txt#L1-L1 +blob src=- layers=", false, false},
      {"inside a submodule", [](ScratchRepo& r) {
         // Mode 160000 records a submodule entry directly, so no nested repository is needed; any
         // commit id serves, here the current HEAD.
         r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sub"});
         r.git({"commit", "-q", "-m", "submodule"});
       }, make_anchor("sub/x.txt", 1, 2, rk64_of("a\nb\n", 1, 2)), "Submodule src=- layers="},
      {"filter driver set up without a process", [](ScratchRepo& r) {
         // Only the smudge half is set, and the HEAD-only row sets only the clean half: either one
         // makes the driver count as set up without a process this program could run.
         r.git({"config", "filter.nowhere.smudge", "cat"});
         r.write(".gitattributes", "*.x filter=nowhere\n");
         r.write("a.x", "x1\nx2\n");
         r.commit_all("filtered");
       }, make_anchor("a.x", 1, 2, rk64_of("x1\nx2\n", 1, 2)), "ContentUnavailable(FilterFailed { filter: \"nowhere\" }) src=- layers="},
      {"filter driver set up without a process, HEAD only", [](ScratchRepo& r) {
         r.git({"config", "filter.nowhere.clean", "cat"});
         r.write(".gitattributes", "*.x filter=nowhere\n");
         r.write("a.x", "x1\nx2\n");
         r.commit_all("filtered");
       }, make_anchor("a.x", 1, 2, rk64_of("x1\nx2\n", 1, 2)), "ContentUnavailable(FilterFailed { filter: \"nowhere\" }) src=- layers=",
       false, false},
      {"filter driver nobody set up", [](ScratchRepo& r) {
         // The attribute names a driver that has no configuration. The content is then read as it
         // stands, and the edit is judged like that of a plain file.
         r.write(".gitattributes", "*.x filter=nowhere\n");
         r.write("a.x", "x1\nx2\n");
         r.commit_all("filtered");
         r.write("a.x", "x1\nX2\n");
       }, make_anchor("a.x", 1, 2, rk64_of("x1\nx2\n", 1, 2)), "Changed a.x#L1-L2 src=W layers=W"},
      {"filter driver nobody set up, index only", [](ScratchRepo& r) {
         r.write(".gitattributes", "*.x filter=nowhere\n");
         r.write("a.x", "x1\nx2\n");
         r.commit_all("filtered");
       }, make_anchor("a.x", 1, 2, rk64_of("x1\nx2\n", 1, 2)), "Fresh a.x#L1-L2 +blob src=- layers=", false, true},
      {"past the end, with the empty text's hash", [](ScratchRepo&) {}, make_anchor("f.txt", 40, 40, rk64_of("")),
       "Deleted src=- layers="},
      {"past the end of a new file, with the empty text's hash", [](ScratchRepo& r) {
         r.write("n.txt", "n1\n");
         r.git({"add", "n.txt"});
       }, make_anchor("n.txt", 40, 40, rk64_of("")), "Changed n.txt#L40-L40 +blob src=H layers=H"},
      {"staged new file cut shorter", [](ScratchRepo& r) {
         r.write("n.txt", "n1\nn2\nn3\n");
         r.git({"add", "n.txt"});
         r.write("n.txt", "n1\n");
       }, make_anchor("n.txt", 3, 3, rk64_of("n1\nn2\nn3\n", 3, 3)), "Changed n.txt#L2-L2 src=W layers=WH"},
      {"intent to add, cut shorter, index only", [](ScratchRepo& r) {
         r.write("n.txt", "n1\n");
         // An intent-to-add entry gives the file a place in the index but no blob, so the text
         // examined is empty and no "+blob" appears.
         r.git({"add", "-N", "n.txt"});
       }, make_anchor("n.txt", 2, 3, rk64_of("n1\nn2\nn3\n", 2, 3)), "Changed n.txt#L2-L3 src=H layers=H", false, true},
      {"LFS pointer with an invalid id, the work tree holding the text", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         r.write("a.bin", "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'A') + "\nsize 28\n");
         r.commit_all("lfs");
         // The work tree matches the anchor, but HEAD's text cannot be had through this pointer.
         // Whether the lines are new since HEAD then cannot be told, so the pending verdict is
         // withheld.
         r.write("a.bin", lfs_real);
       }, make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "ContentUnavailable(LfsNotFetched) src=- layers="},
      {"left out by a sparse checkout", [](ScratchRepo& r) {
         // The bit must be set before the file is removed: the absence then reads as a sparse
         // checkout rather than as a deletion in the work tree.
         r.git({"update-index", "--skip-worktree", "f.txt"});
         fs::remove(r.root() / "f.txt");
       }, {}, "ContentUnavailable(SparseExcluded) src=- layers="},
      {"blob missing from a partial clone", [](ScratchRepo& r) {
         // The id has to be looked up while the object exists. Removing the file works because a
         // fresh commit leaves its blob as a loose object, named by two digits and the rest.
         std::string id = trimmed(r.git({"rev-parse", "HEAD:f.txt"}));
         fs::remove(r.root() / ".git/objects" / id.substr(0, 2) / id.substr(2));
         // Missing text alone is not enough for this verdict; the repository must also count as
         // having an active promisor, which this marker sets up.
         testsupport::write_file(r.root() / ".git/objects/info/promisor-origin", "");
       }, {}, "ContentUnavailable(PromisorMissing) src=- layers=", false, false},
      {"LFS object not fetched", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         r.write("a.bin", layers::lfs::lfs_canonical_pointer(lfs_real));
         r.commit_all("lfs");
       }, make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "ContentUnavailable(LfsNotFetched) src=- layers="},
      {"LFS object in the local store", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         r.write("a.bin", layers::lfs::lfs_canonical_pointer(lfs_real));
         r.commit_all("lfs");
         // The only difference from the row above: with the object in the store, the pointer in
         // HEAD can be replaced by the real text and the lines compared.
         write_lfs_object(r, lfs_real);
       }, make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "Fresh a.bin#L2-L3 src=- layers="},
      {"LFS content changed by a commit", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         r.write("a.bin", layers::lfs::lfs_canonical_pointer(lfs_real));
         r.commit_all("lfs");
         // The hash is of a text no commit here ever held, so the layers agree with each other and
         // only HEAD against the record differs.
         write_lfs_object(r, lfs_real);
       }, make_anchor("a.bin", 2, 3, rk64_of("real 1\nREAL 2\nreal 3\n", 2, 3)), "Changed a.bin#L2-L3 src=H layers=H"},
      {"LFS file as Git LFS checks it out", [lfs_real](ScratchRepo& r) { commit_with_lfs(r, lfs_real); },
       make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "Fresh a.bin#L2-L3 src=- layers="},
      {"LFS file with a line inserted above", [lfs_real](ScratchRepo& r) {
         commit_with_lfs(r, lfs_real);
         r.write("a.bin", "new\n" + lfs_real);
       }, make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "Moved a.bin#L3-L4 src=- layers="},
      {"LFS file edited in the work tree", [lfs_real](ScratchRepo& r) {
         commit_with_lfs(r, lfs_real);
         r.write("a.bin", "real 1\nREAL 2\nreal 3\nreal 4\n");
       }, make_anchor("a.bin", 2, 3, rk64_of(lfs_real, 2, 3)), "Changed a.bin#L2-L3 src=W layers=W"},
      {"CRLF work tree under autocrlf", [](ScratchRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         std::string text = kBase;
         // After the insertion the newline sits at i + 1, so the search resumes at i + 2;
         // otherwise it would find the same newline for ever. In "alpha\n" the newline moves from
         // 5 to 6 and the search goes on at 7.
         for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
         r.write("f.txt", text);
       }, {}, "Fresh f.txt#L3-L5 src=- layers="},
      {"CRLF committed", [crlf](ScratchRepo& r) {
         // The record is made from LF text while the commit holds CRLF, so Fresh shows that the
         // line ending does not enter the fingerprint.
         r.write("c.txt", crlf);
         r.commit_all("crlf");
       }, make_anchor("c.txt", 2, 3, rk64_of("two\nthree\n", 1, 2)), "Fresh c.txt#L2-L3 src=- layers="},
      {"ident expanded in the work tree", [ident_text](ScratchRepo& r) {
         r.write(".gitattributes", "*.c ident\n");
         r.write("a.c", ident_text);
         r.commit_all("ident");
         // Writing the file left "$Id$" as it was. Only a checkout expands it, and Git has to find
         // the file missing to write it anew.
         fs::remove(r.root() / "a.c");
         r.git({"checkout", "--", "a.c"});
       }, make_anchor("a.c", 1, 3, rk64_of(ident_text, 1, 3)), "Fresh a.c#L1-L3 src=- layers="},
      {"process filter driver", [rot_stored](ScratchRepo& r) {
         // The driver has to be configured before the commit so that the clean side runs. The
         // anchor is then recorded on the stored text, and the work tree's "hello" and "world"
         // must be cleaned before they can match.
         r.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
         r.write(".gitattributes", "*.r filter=rot\n");
         r.write("a.r", "hello\nworld\n");
         r.commit_all("rot");
       }, make_anchor("a.r", 1, 2, rk64_of(rot_stored, 1, 2)), "Fresh a.r#L1-L2 src=- layers="},
  };
}

class LineAnchorDecision : public ::testing::TestWithParam<Row> {};

// Both files are committed before the row's change runs, and the repository is opened after it, so
// the state sees the finished scenario. An error from the resolver fails the row; an unavailable
// content is an ordinary verdict.
TEST_P(LineAnchorDecision, Verdict) {
  const Row& row = GetParam();
  ScratchRepo r;
  r.write("f.txt", kBase);
  r.write("h.txt", kNear);
  r.commit_all("base");
  row.change(r);
  auto repo = testsupport::open_handle(r);
  auto state =
      EngineState::new_with_fuzzy_threshold(repo, {.worktree = row.worktree, .index = row.index}, row.threshold);
  ASSERT_TRUE(state.ok()) << state.error().chain();
  auto got = testsupport::resolve_one(repo, *state, row.anchor.value_or(make_anchor("f.txt", 3, 5, rk64_of(kBase, 3, 5))));
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(describe(*got), row.want);
  EXPECT_EQ(got->anchor_sha, "");
  EXPECT_FALSE(got->locus);
  // A Changed verdict always names a layer: where no comparison finds a difference, the layer
  // examined stands in. The emptiness check has to be fatal, since front() on an empty vector is
  // undefined.
  if (std::holds_alternative<status::Changed>(got->status)) {
    ASSERT_FALSE(got->layer_sources.empty());
    EXPECT_EQ(got->source, got->layer_sources.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LineAnchorDecision, ::testing::ValuesIn(decision_rows()),
                         [](const auto& info) { return testsupport::case_name(info.param.name); });

TEST(LineAnchorResolution, BlobsOfTheCurrentPlace) {
  ScratchRepo r;
  r.write("f.txt", kBase);
  r.commit_all("base");
  const std::string head_blob = trimmed(r.git({"rev-parse", "HEAD:f.txt"}));
  r.write("f.txt", "alpha\nbeta\ngamma\nDELTA\nepsilon\n");
  r.git({"add", "f.txt"});
  // The leading colon asks for the blob in the index, so this has to follow the `git add`.
  const std::string staged_blob = trimmed(r.git({"rev-parse", ":f.txt"}));
  auto repo = testsupport::open_handle(r);
  const auto anchor = make_anchor("f.txt", 3, 5, rk64_of(kBase, 3, 5));

  auto all = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(all.ok());
  auto staged = testsupport::resolve_one(repo, *all, anchor);
  ASSERT_TRUE(staged.ok());
  // The anchored place keeps HEAD's blob even though the index has moved on. The current place
  // names the staged blob, because the work tree adds no change of its own.
  EXPECT_EQ(staged->anchored.blob, head_blob);
  EXPECT_EQ(staged->current->blob, staged_blob);

  auto head_only = EngineState::new_with_fuzzy_threshold(repo, {.worktree = false, .index = false}, 0.95);
  ASSERT_TRUE(head_only.ok());
  auto at_head = testsupport::resolve_one(repo, *head_only, anchor);
  ASSERT_TRUE(at_head.ok());
  EXPECT_EQ(at_head->current->blob, head_blob);

  // A path HEAD lacks has no anchored blob.
  auto missing = testsupport::resolve_one(repo, *all, make_anchor("nope.txt", 1, 1, rk64_of("x\n", 1, 1)));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->anchored.blob);
}

// Where the work tree holds what the index holds, the work-tree text is the
// HEAD text itself, and the steps compare one text with itself: each answer
// must be the one separate reads of the file and the blob give, whether the
// anchor was recorded from HEAD or from the work tree, with every
// combination of layers.
TEST(LineAnchorResolution, ATextSharedByTheLayersResolvesAsSeparateReads) {
  const std::string edited = "alpha\nbeta\ngamma\nDELTA\nepsilon\n";
  ScratchRepo r;
  r.write("clean.txt", kBase);
  r.write("above.txt", kBase);
  r.write("edited.txt", kBase);
  r.write("staged.txt", kBase);
  r.write("empty.txt", "");
  r.commit_all("base");
  r.write("above.txt", "new\n" + kBase);
  r.write("edited.txt", edited);
  r.write("staged.txt", edited);
  r.git({"add", "staged.txt"});
  // What each file now holds in the work tree, kept beside the writes above so that anchors can be
  // recorded from it as well as from HEAD.
  const std::map<std::string, std::string> worktree = {
      {"clean.txt", kBase}, {"above.txt", "new\n" + kBase}, {"edited.txt", edited}, {"staged.txt", edited}, {"empty.txt", ""}};
  auto repo = testsupport::open_handle(r);
  for (const auto& [include_worktree, include_index] : {std::pair(true, true), {true, false}, {false, true}, {false, false}}) {
    SCOPED_TRACE(fmt::format("work tree {}, index {}", include_worktree, include_index));
    auto shared =
        EngineState::new_with_fuzzy_threshold(repo, {.worktree = include_worktree, .index = include_index}, 0.95);
    // The same layers with both kinds of sharing switched off, as the reference to compare
    // against.
    auto separate = EngineState::new_with_fuzzy_threshold(repo, {.worktree = include_worktree, .index = include_index},
                                                          0.95, {.worktree_text = false, .head_blobs = false});
    ASSERT_TRUE(shared.ok() && separate.ok());
    for (const auto& [path, text] : worktree) {
      // The output is not trimmed: the final newline belongs to the text, and empty.txt must stay
      // empty.
      const std::string head = r.git({"show", "HEAD:" + path});
      // The ranges span the edit, take the first line, take the edited line alone, and lie past
      // the end of every file, the longest having 11 lines. Five files, four ranges and two
      // recordings make 40 anchors for each combination of layers.
      for (const auto& [start, end] : {std::pair(3u, 5u), {1u, 1u}, {4u, 4u}, {20u, 21u}}) {
        for (const std::string* recorded : {&head, &text}) {
          SCOPED_TRACE(fmt::format("{}#L{}-L{} recorded from {}", path, start, end, recorded == &head ? "HEAD" : "the work tree"));
          const auto anchor = make_anchor(path, start, end, rk64_of(*recorded, start, end));
          // Both states live on across all anchors of a combination, so later answers also come
          // from what earlier ones left in memory.
          auto fast = testsupport::resolve_one(repo, *shared, anchor);
          auto full = testsupport::resolve_one(repo, *separate, anchor);
          ASSERT_TRUE(fast.ok() && full.ok());
          EXPECT_EQ(describe(*fast), describe(*full));
          // The description leaves out some fields; full equality covers the rest, while the line
          // above gives the readable message.
          EXPECT_TRUE(*fast == *full);
        }
      }
    }
    std::move(*shared).finish(repo);
    std::move(*separate).finish(repo);
  }
}

// Anchor paths come from files anyone can commit: none may make the engine
// read outside the work tree or inside the Git directory.
TEST(AnchorPaths, OnesLeadingOutOfTheWorkTreeAreNeverRead) {
  const std::string secret = "TOP SECRET\n";
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "secret.txt", secret);
  ScratchRepo r;
  r.write("f.txt", kBase);
  r.write("kept/secret.txt", secret);  // the same text at a path the anchor does not name
  fs::create_symlink(outside.path(), r.root() / "link");
  r.commit_all("base");
  fs::remove(r.root() / "kept/secret.txt");
  // With the file gone from the work tree and the index, only HEAD has this text. Left staged, it
  // would be an exact copy elsewhere and turn the symbolic-link case from Deleted into Moved.
  r.git({"rm", "-q", "--cached", "kept/secret.txt"});
  testsupport::write_file(r.root() / ".git/secret.txt", secret);
  auto repo = testsupport::open_handle(r);

  // Climbs out of the repository and into the neighbouring temporary directory; it names the real
  // file when both directories share a parent.
  const std::string escaping = "../" + outside.path().filename().string() + "/secret.txt";
  struct Case {
    std::string path, want;
  } cases[] = {
      {escaping, "ContentUnavailable(IoError { message: \"refusing to read unsafe path `" + escaping + "`\" }) src=- layers="},
      {(outside.path() / "secret.txt").string(),
       "ContentUnavailable(IoError { message: \"refusing to read unsafe path `" + (outside.path() / "secret.txt").string() +
           "`\" }) src=- layers="},
      {".git/secret.txt", "ContentUnavailable(IoError { message: \"refusing to read unsafe path `.git/secret.txt`\" }) src=- layers="},
      {"link/secret.txt", "Deleted src=- layers="},  // beyond a symbolic link: absent, as Git sees it
  };
  // Whole-file anchors take a different procedure after the path check, so each path is tried both
  // ways and must give the same verdict.
  for (bool whole : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path + (whole ? " (whole file)" : ""));
      // A new state for each case keeps the memo inspected below limited to what this one path
      // caused to be read.
      auto state = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
      ASSERT_TRUE(state.ok());
      auto anchor = whole ? make_anchor(c.path, 0, 0, rk64_of(secret)) : make_anchor(c.path, 1, 1, rk64_of(secret, 1, 1));
      auto got = testsupport::resolve_one(repo, *state, anchor);
      ASSERT_TRUE(got.ok()) << got.error().chain();
      EXPECT_EQ(describe(*got), c.want);
      EXPECT_TRUE(got->fuzzy_successors.empty());
      // The verdict alone would not show a read whose result was dropped, so the texts gathered as
      // candidates are searched too; an entry without text counts as empty.
      for (const auto& [key, candidate] : state->session.candidate_texts())
        EXPECT_EQ(candidate.text.value_or("").find("TOP SECRET"), std::string::npos) << key.first;
    }
  }
}

TEST(AnchorPaths, ARepositoryWithoutAWorkTreeIsRefused) {
  ScratchRepo source;
  source.write("f.txt", kBase);
  source.commit_all("base");
  testsupport::TempDir dir;
  auto bare = testsupport::open_bare_clone(source, dir);
  // Only a state that examines HEAD alone can be made for it at all.
  auto state = EngineState::new_with_fuzzy_threshold(bare, {.worktree = false, .index = false}, 0.95);
  ASSERT_TRUE(state.ok());
  // A range of 0-0 makes a whole-file anchor, so both procedures are covered. The refusal has to
  // arrive as an error, not as an unavailable verdict.
  for (auto anchor : {make_anchor("f.txt", 0, 0, rk64_of(kBase)), make_anchor("f.txt", 3, 5, rk64_of(kBase, 3, 5))}) {
    auto got = testsupport::resolve_one(bare, *state, anchor);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().chain(), "git: bare repositories are not supported");
  }
}

}  // namespace
}  // namespace resolver::engine::anchor
