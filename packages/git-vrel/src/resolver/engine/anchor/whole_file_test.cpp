#include "resolver/engine/anchor/whole_file.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "filters.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "resolver/layers/lfs.hpp"
#include "scratch.hpp"

namespace resolver::engine::whole_file {
namespace {

namespace fs = std::filesystem;
using testsupport::describe;
using testsupport::make_anchor;
using testsupport::rk64_of;
using testsupport::ScratchRepo;

const std::string kText = "one\ntwo\n";
// The explicit length is needed because the literal holds a NUL, at which a plain C string would
// end after "bin". Eleven bytes reach to the end of "data", so the closing newline is not part of
// the value.
const std::string kBinary = std::string("bin\0\xff\x01 data\n", 11);

struct Row {
  const char* name;
  std::function<void(ScratchRepo&)> change;  // on top of w.txt (kText) and f.bin (kBinary) committed
  std::optional<types::Anchor> anchor;       // none: w.txt as committed
  // Must match the described result exactly. An empty string marks the row whose anchor and
  // expectation the test body fills in itself.
  std::string want;
  // Which layers above HEAD the engine examines. With both off, HEAD alone decides.
  bool worktree = true, index = true;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// a.r committed through a process filter that stores "hello\n" as "uryyb\n".
void commit_rot(ScratchRepo& r) {
  // The driver must be configured before the commit, since Git runs it while staging. Otherwise
  // the blob would hold "hello\n" and the hashes of "uryyb\n" below would not match.
  r.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
  r.write(".gitattributes", "*.r filter=rot\n");
  r.write("a.r", "hello\n");
  r.commit_all("rot");
}

// One case per verdict and per way of reaching it.
std::vector<Row> decision_rows() {
  // The lambdas run long after this function has returned, so they capture this string by value; a
  // reference would dangle.
  const std::string lfs_real = "real content\n";
  return {
      {"untouched", [](ScratchRepo&) {}, {}, "Fresh w.txt +blob src=- layers="},
      {"untouched, HEAD only", [](ScratchRepo&) {}, {}, "Fresh w.txt +blob src=- layers=", false, false},
      {"binary content", [](ScratchRepo&) {}, make_anchor("f.bin", 0, 0, rk64_of(kBinary)),
       "Fresh f.bin +blob src=- layers="},
      {"edited in the work tree", [](ScratchRepo& r) { r.write("w.txt", "one\nTWO\n"); }, {},
       "Changed w.txt src=W layers=W"},
      {"edited and staged", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         // Once staged, work tree and index agree, so the difference shows only between index and
         // HEAD: layers=I, without W.
         r.git({"add", "w.txt"});
       }, {}, "Changed w.txt +blob src=I layers=I"},
      {"staged, then edited again", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         r.git({"add", "w.txt"});
         r.write("w.txt", "ONE\nTWO\n");
       }, {}, "Changed w.txt src=W layers=WI"},
      {"edited and staged, work tree not examined", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         r.git({"add", "w.txt"});
       }, {}, "Changed w.txt +blob src=I layers=I", false, true},
      {"changed by a commit", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         r.commit_all("edit");
       }, {}, "Changed w.txt +blob src=H layers=H"},
      {"changed by a commit, then edited", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         r.commit_all("edit");
         r.write("w.txt", "ONE\nTWO\n");
       }, {}, "Changed w.txt src=W layers=WH"},
      {"changed by a commit, edited back", [](ScratchRepo& r) {
         r.write("w.txt", "one\nTWO\n");
         r.commit_all("edit");
         // The recorded text is back in the work tree, so the verdict is Fresh although index and
         // HEAD both hold the edited text.
         r.write("w.txt", kText);
       }, {}, "Fresh w.txt src=- layers="},
      {"renamed by a commit", [](ScratchRepo& r) {
         r.git({"mv", "w.txt", "n.txt"});
         r.commit_all("rename");
       }, {}, "Moved n.txt src=H layers=H"},
      {"staged rename", [](ScratchRepo& r) { r.git({"mv", "w.txt", "n.txt"}); }, {}, "Moved n.txt src=I layers=I"},
      {"staged rename, work tree not examined", [](ScratchRepo& r) { r.git({"mv", "w.txt", "n.txt"}); }, {},
       "Moved n.txt src=I layers=I", false, true},
      {"staged deletion", [](ScratchRepo& r) { r.git({"rm", "-q", "w.txt"}); }, {}, "Changed src=I layers=I"},
      {"deleted, the content staged under a new path", [](ScratchRepo& r) {
         fs::remove(r.root() / "w.txt");
         r.write("n.txt", kText);
         // Staging makes n.txt a tracked file, which the search for moved content requires. The
         // index still lists w.txt, so its loss is seen in the work tree: src=W.
         r.git({"add", "n.txt"});
       }, {}, "Moved n.txt src=W layers=W"},
      {"deleted in the work tree, found nowhere", [](ScratchRepo& r) { fs::remove(r.root() / "w.txt"); }, {},
       "Changed src=W layers=W"},
      {"removed from the index only", [](ScratchRepo& r) { r.git({"rm", "-q", "--cached", "w.txt"}); }, {},
       "Fresh w.txt +blob src=- layers="},
      {"removed from the index only, work tree not examined", [](ScratchRepo& r) {
         // The file is still on disk, but with the work tree left out only the missing index entry
         // counts. The row before has the same change and stays Fresh.
         r.git({"rm", "-q", "--cached", "w.txt"});
       }, {}, "Changed src=I layers=I", false, true},
      {"never committed, nowhere", [](ScratchRepo&) {}, make_anchor("nope.txt", 0, 0, rk64_of("x")),
       "Deleted src=- layers="},
      {"a new untracked file", [](ScratchRepo& r) { r.write("n.txt", "new\n"); },
       make_anchor("n.txt", 0, 0, rk64_of("new\n")), "Fresh n.txt src=- layers="},
      {"inside a submodule", [](ScratchRepo& r) {
         // Mode 160000 records a commit id as a submodule entry without needing a real submodule.
         // No sub directory exists on disk, so the entry is committed straight from the index.
         r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sub"});
         r.git({"commit", "-q", "-m", "submodule"});
       }, make_anchor("sub/x.txt", 0, 0, rk64_of("x")), "Submodule src=- layers="},
      {"the submodule itself", [](ScratchRepo& r) {
         r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sub"});
         r.git({"commit", "-q", "-m", "submodule"});
       }, std::nullopt, "", true, true},  // anchor filled below: it needs the commit id
      {"symbolic link", [](ScratchRepo& r) {
         // Git stores a link's target path as its content, so the hash covers the text "w.txt"
         // without a newline, not the file it points to.
         fs::create_symlink("w.txt", r.root() / "link");
         r.commit_all("link");
       }, make_anchor("link", 0, 0, rk64_of("w.txt")), "Fresh link +blob src=- layers="},
      {"CRLF work tree under autocrlf", [](ScratchRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         // Conversion turns each CRLF back into LF before the comparison, which gives kText again.
         r.write("w.txt", "one\r\ntwo\r\n");
       }, {}, "Fresh w.txt src=- layers="},
      {"filter driver nobody set up", [](ScratchRepo& r) {
         // No filter.nowhere driver is configured, so Git stores the bytes unchanged and the hash
         // is that of "raw\n".
         r.write(".gitattributes", "*.x filter=nowhere\n");
         r.write("a.x", "raw\n");
         r.commit_all("filtered");
       }, make_anchor("a.x", 0, 0, rk64_of("raw\n")), "Fresh a.x +blob src=- layers="},
      {"ident expanded in the work tree", [](ScratchRepo& r) {
         r.write(".gitattributes", "*.c ident\n");
         r.write("a.c", "int a;\n$Id$\n");
         r.commit_all("ident");
         // Removing the file first makes the checkout write it anew, with $Id$ expanded to include
         // the blob id. The anchor's hash covers the unexpanded form.
         fs::remove(r.root() / "a.c");
         r.git({"checkout", "--", "a.c"});
       }, make_anchor("a.c", 0, 0, rk64_of("int a;\n$Id$\n")), "Fresh a.c src=- layers="},
      {"process filter driver", commit_rot, make_anchor("a.r", 0, 0, rk64_of("uryyb\n")), "Fresh a.r src=- layers="},
      {"process filter driver, edited in the work tree", [](ScratchRepo& r) {
         commit_rot(r);
         // The filter turns this into "olr\n", which differs from the recorded "uryyb\n".
         r.write("a.r", "bye\n");
       }, make_anchor("a.r", 0, 0, rk64_of("uryyb\n")), "Changed a.r src=W layers=W"},
      {"LFS object in the local store", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         r.write("a.bin", layers::lfs::lfs_canonical_pointer(lfs_real));
         r.commit_all("lfs");
         auto oid = *layers::lfs::lfs_pointer_oid(layers::lfs::lfs_canonical_pointer(lfs_real));
         // Git LFS keeps an object under two directory levels taken from the first four digits of
         // its id. The blob holds just the pointer, while the anchor's hash is of the real content
         // found here.
         testsupport::write_file(r.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid, lfs_real);
       }, make_anchor("a.bin", 0, 0, rk64_of(lfs_real)), "Fresh a.bin +blob src=- layers="},
      {"LFS file as Git LFS checks it out", [lfs_real](ScratchRepo& r) {
         // Needs the git-lfs program on the machine. Its filter stores the object and commits a
         // pointer, while the work tree keeps the real content.
         r.git({"lfs", "install", "--local"});
         r.git({"lfs", "track", "*.bin"});
         r.write("a.bin", lfs_real);
         r.commit_all("lfs");
       }, make_anchor("a.bin", 0, 0, rk64_of(lfs_real)), "Fresh a.bin +blob src=- layers="},
      {"LFS pointer with an invalid id, the work tree holding the content", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         // The id has the right length, but LFS ids are lowercase hex, so 64 capital A's name no
         // object. The size is right: "real content\n" has 13 bytes. Even the matching work tree
         // file written afterwards does not make the verdict Fresh.
         r.write("a.bin", "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'A') + "\nsize 13\n");
         r.commit_all("lfs");
         r.write("a.bin", lfs_real);
       }, make_anchor("a.bin", 0, 0, rk64_of(lfs_real)), "ContentUnavailable(LfsNotFetched) src=- layers="},
      {"LFS object not fetched", [lfs_real](ScratchRepo& r) {
         r.write(".gitattributes", "*.bin filter=lfs\n");
         // Same pointer as in the local store row, but no object is written, so the content cannot
         // be had.
         r.write("a.bin", layers::lfs::lfs_canonical_pointer(lfs_real));
         r.commit_all("lfs");
       }, make_anchor("a.bin", 0, 0, rk64_of(lfs_real)), "ContentUnavailable(LfsNotFetched) src=- layers="},
  };
}

class WholeFileDecision : public ::testing::TestWithParam<Row> {};

TEST_P(WholeFileDecision, Verdict) {
  const Row& row = GetParam();
  ScratchRepo r;
  r.write("w.txt", kText);
  r.write("f.bin", kBinary);
  r.commit_all("base");
  // Has to come before the handle and the state are created, so that they see the finished
  // repository.
  row.change(r);
  // The default hash is taken from kText, not from the changed file, so it stands for the content
  // as first committed.
  auto anchor = row.anchor.value_or(make_anchor("w.txt", 0, 0, rk64_of(kText)));
  std::string want = row.want;
  if (want.empty()) {  // the submodule: its content is the commit it records
    // The id exists only after the row's commit, hence not in the table. rev-parse ends its output
    // with a newline, which must be trimmed before hashing.
    anchor = make_anchor("sub", 0, 0, rk64_of(testsupport::trimmed(r.git({"rev-parse", "HEAD:sub"}))));
    want = "Fresh sub +blob src=- layers=";
  }
  auto repo = testsupport::open_handle(r);
  auto state = EngineState::new_with_fuzzy_threshold(repo, {.worktree = row.worktree, .index = row.index}, 0.95);
  ASSERT_TRUE(state.ok()) << state.error().chain();
  auto got = testsupport::resolve_one(repo, *state, anchor);
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(describe(*got), want);
  // Holds for every row, edited ones included: whole content either matches or does not, and near
  // matches are not offered.
  EXPECT_TRUE(got->fuzzy_successors.empty());
  EXPECT_FALSE(got->content_equivalent);
}

// GoogleTest requires unique names made of letters, digits and underscores, so row names must stay
// distinct after conversion too.
INSTANTIATE_TEST_SUITE_P(Table, WholeFileDecision, ::testing::ValuesIn(decision_rows()),
                         [](const auto& info) { return testsupport::case_name(info.param.name); });

}  // namespace
}  // namespace resolver::engine::whole_file
