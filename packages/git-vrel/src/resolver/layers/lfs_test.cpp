#include "resolver/layers/lfs.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"
#include "vrel_core/sha256.hpp"
#include "repo_handle.hpp"

namespace resolver::layers::lfs {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
namespace status = engine::anchor::status;
namespace reason = engine::anchor::reason;

// Has the form of a SHA-256 id, 64 lowercase hex digits. The parsing tests need no object of that
// name.
const std::string kOid = std::string(64, 'a');

// Builds a pointer line by line so that a test can vary one part, such as the line ends, and keep
// the rest well formed.
std::string pointer_text(const std::string& oid, std::uint64_t size, const std::string& version = "v1",
                         const std::string& eol = "\n") {
  return "version https://git-lfs.github.com/spec/" + version + eol + "oid sha256:" + oid + eol + "size " +
         std::to_string(size) + eol;
}

// The parser is lenient about the id and strict about the rest. Blanks around the id are trimmed
// and a blank line before it is allowed, but a leading space, a byte that is not UTF-8 or a
// missing oid line makes the text no pointer. The last two rows pad a good pointer to one byte
// below kMaxPointerBytes, which passes, and to exactly that size, which does not.
TEST(LfsPointer, RecognisesThePointerFormat) {
  struct Case {
    std::string text;
    std::optional<std::string> oid;
  } cases[] = {
      {pointer_text(kOid, 3), kOid},
      {pointer_text(kOid, 3, "v2"), kOid},               // a later format version is still a pointer
      {pointer_text(kOid, 3, "v1", "\r\n"), kOid},       // CR LF line ends: no CR in the id
      {"version https://git-lfs.github.com/spec/v1\n\noid sha256:  xyz \n", "xyz"},
      {"version https://git-lfs.github.com/spec/v1\noid sha256:\n", ""},  // an empty id is an id
      {"version https://git-lfs.github.com/spec/", std::nullopt},        // 40 bytes, no oid line
      {"version https://git-lfs.github.com/spec", std::nullopt},         // 39 bytes
      {"version https://git-lfs.github.com/spec/v1\nsize 3\n", std::nullopt},
      {"version https://git-lfs.github.com/spec/v1\noid sha256:" + kOid + "\n\xFF", std::nullopt},
      {" version https://git-lfs.github.com/spec/v1\noid sha256:" + kOid + "\n", std::nullopt},
      // Git LFS takes no blob of its cutoff size or more for a pointer.
      {pointer_text(kOid, 3) + std::string(kMaxPointerBytes - 1 - pointer_text(kOid, 3).size(), 'x'), kOid},
      {pointer_text(kOid, 3) + std::string(kMaxPointerBytes - pointer_text(kOid, 3).size(), 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lfs_pointer_oid(c.text), c.oid) << c.text;
  EXPECT_EQ(parse_lfs_pointer(pointer_text(kOid, 12345))->size, 12345u);
  // A size that is not a plain number leaves only the size empty; the text still parses as a
  // pointer, so the result can be dereferenced.
  EXPECT_EQ(parse_lfs_pointer("version https://git-lfs.github.com/spec/v1\noid sha256:x\nsize 1k\n")->size,
            std::nullopt);
}

// A stricter test than parsing, which lets ids such as "xyz" through: a valid id becomes part of a
// file path. The "../" case is 12 + 52 = 64 characters long, so it has to fail on its characters
// and not on its length.
TEST(LfsPointer, OnlyLowercaseSha256IdsNameObjects) {
  EXPECT_TRUE(is_valid_lfs_oid(kOid));
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                          "../../../../" + std::string(52, 'a'), std::string(63, 'a') + "g"})
    EXPECT_FALSE(is_valid_lfs_oid(bad)) << bad;
}

// A repository with LFS set up and "*.bin" tracked through it.
struct LfsRepo {
  ScratchRepo repo;
  LfsRepo() {
    // With --local the filter settings go into this repository's own config, and the user's global
    // config stays as it is.
    repo.git({"lfs", "install", "--local"});
    repo.git({"lfs", "track", "*.bin"});
  }
  git::Repository open() { return testsupport::open_handle(repo); }
  // Git LFS spreads objects over two directory levels named after the first two pairs of digits:
  // an id starting "abcd" lies at objects/ab/cd/ under its full name.
  fs::path object_file(const std::string& content) {
    std::string oid = vrel_core::sha256::hex_digest(content);
    return repo.root() / ".git/lfs/objects" / oid.substr(0, 2) / oid.substr(2, 2) / oid;
  }
  // cat-file applies no smudge filter here, so this gives the pointer as committed and not the
  // content it stands for.
  std::string committed_pointer(const std::string& path) { return repo.git({"cat-file", "blob", "HEAD:" + path}); }
};

// The expected text comes from Git's own run of the clean filter, not from constants. The contents
// cover the cases where cleaning could go astray: nothing at all, CR LF line ends, many NUL bytes,
// a text that is already a pointer, and one that only looks like a pointer.
TEST(LfsPointer, CleanGivesWhatGitLfsStores) {
  LfsRepo lfs;
  std::string valid = lfs_canonical_pointer("content\n");
  std::string broken = "version https://git-lfs.github.com/spec/v1\noid sha256:zz\nsize 3\n";
  for (std::string content : {std::string(), std::string("a\r\nb\n"), std::string(70000, '\0'), valid, broken}) {
    lfs.repo.write("x.bin", content);
    // --path makes hash-object apply the filters set for x.bin, and -w stores the result so that
    // cat-file can read it back.
    std::string id = lfs.repo.git({"hash-object", "-w", "--path=x.bin", "x.bin"});
    // Drops the line feed that ends Git's output, which would spoil the object name below.
    id.pop_back();
    EXPECT_EQ(lfs_clean(content), lfs.repo.git({"cat-file", "blob", id})) << content.substr(0, 60);
  }
}

TEST(LfsRead, ReadsTheLocalObjectAfterCheckingItsSize) {
  LfsRepo lfs;
  std::string content = "one\ntwo\nthree\n";
  lfs.repo.write("a.bin", content);
  lfs.repo.commit_all("add");
  std::string pointer = lfs.committed_pointer("a.bin");
  // Without this check the test could pass with LFS inactive: the blob would then hold the plain
  // content, and lfs_read gives back any text that is not a pointer unchanged.
  ASSERT_TRUE(lfs_pointer_oid(pointer));
  git::Repository repo = lfs.open();
  LfsSlot slot;

  EXPECT_EQ(lfs_read(repo, slot, pointer), LfsReadOutcome(outcome::Content{content}));
  EXPECT_EQ(lfs_read(repo, slot, "not a pointer"), LfsReadOutcome(outcome::Content{"not a pointer"}));
  // A pointer whose size disagrees with the stored object, an id that cannot
  // name an object, and a removed object are all not fetched.
  EXPECT_EQ(lfs_read(repo, slot, pointer_text(vrel_core::sha256::hex_digest(content), content.size() + 1)),
            LfsReadOutcome(outcome::NotFetched{}));
  // The same hash in capitals: the object is there and the size is right, so only the spelling of
  // the id can cause the refusal.
  std::string upper = vrel_core::sha256::hex_digest(content);
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(lfs_read(repo, slot, pointer_text(upper, content.size())), LfsReadOutcome(outcome::NotFetched{}));
  // Comes last because the reads above need the object. The same pointer and slot gave the content
  // before, so this also shows that an earlier read is not served again.
  fs::remove(lfs.object_file(content));
  EXPECT_EQ(lfs_read(repo, slot, pointer), LfsReadOutcome(outcome::NotFetched{}));
}

TEST(LfsRead, FindsTheStoreFromLinkedWorkTreesAndHonoursLfsStorage) {
  LfsRepo lfs;
  lfs.repo.write("a.bin", "shared\n");
  lfs.repo.commit_all("add");
  std::string pointer = lfs.committed_pointer("a.bin");
  testsupport::TempDir other;
  fs::path linked = other.path() / "linked";
  // A linked work tree has a Git directory of its own below .git/worktrees, while the LFS objects
  // stay in the common one. The read has to find its way there.
  lfs.repo.git({"worktree", "add", "-q", linked.string()});
  auto linked_repo = git::Repository::open_at(linked.string());
  ASSERT_TRUE(linked_repo.ok());
  LfsSlot slot;
  EXPECT_EQ(lfs_read(*linked_repo, slot, pointer), LfsReadOutcome(outcome::Content{"shared\n"}));

  // A relative lfs.storage lies below the common Git directory.
  fs::rename(lfs.repo.root() / ".git/lfs", lfs.repo.root() / ".git/elsewhere");
  lfs.repo.git({"config", "lfs.storage", "elsewhere"});
  git::Repository repo = lfs.open();
  // The first slot has already served a read from the old place and may still hold that directory.
  LfsSlot fresh;
  EXPECT_EQ(lfs_objects_dir(repo), lfs.repo.root().string() + "/.git/elsewhere/objects");
  EXPECT_EQ(lfs_read(repo, fresh, pointer), LfsReadOutcome(outcome::Content{"shared\n"}));
}

using engine::anchor::AnchorLocation;
using engine::anchor::Layer;

struct LfsAnchorCase : LfsRepo {
  std::string blob;
  types::Anchor anchor;
  AnchorLocation anchored;
  LfsAnchorCase() {
    repo.write("a.bin", "l1\nl2\nl3\nl4\nl5\n");
    repo.commit_all("add");
    // This is the id of the pointer blob, since the clean filter ran when the file was added.
    blob = repo.git({"rev-parse", "HEAD:a.bin"});
    blob.pop_back();
    anchor.path = "a.bin";
    anchor.extent = types::LineRange{2, 3};
    anchored = AnchorLocation{"a.bin", anchor.extent, blob};
  }
  // Resolves the anchor as found at lines `at` of the given layer. The tests pass wt_changed as
  // true after they have rewritten a.bin in the work tree.
  engine::anchor::AnchorResolved resolve(LfsSlot& slot, Layer layer, types::LineRange at, bool wt_changed = false) {
    git::Repository r = open();
    return resolve_lfs_anchor(r, slot, "v:a.bin:L2-L3", anchor, anchored, AnchorLocation{"a.bin", at, {}}, layer,
                              std::nullopt, wt_changed);
  }
};

TEST(LfsAnchor, SamePointerIsFreshInPlaceAndMovedElsewhere) {
  LfsAnchorCase c;
  LfsSlot slot;
  auto fresh = c.resolve(slot, Layer::Head, {2, 3});
  EXPECT_EQ(fresh.status, engine::anchor::AnchorStatus(status::Fresh{}));
  EXPECT_EQ(fresh.source, std::nullopt);
  EXPECT_TRUE(fresh.layer_sources.empty());
  EXPECT_EQ(fresh.current->blob, c.blob);
  // Settled from the pointers alone: the store is not looked up.
  EXPECT_FALSE(slot.objects_dir);

  // The pointer is still the same, so the content is too; only the line range differs from the
  // anchored 2 to 3, which makes it a move.
  auto moved = c.resolve(slot, Layer::Index, {3, 4});
  EXPECT_EQ(moved.status, engine::anchor::AnchorStatus(status::Moved{}));
  EXPECT_EQ(moved.source, Layer::Index);
  EXPECT_EQ(moved.layer_sources, std::vector<Layer>{Layer::Index});
}

TEST(LfsAnchor, WorkTreeContentIsComparedWithTheRealAnchoredLines) {
  LfsAnchorCase c;
  LfsSlot slot;
  // Real (smudged) content that differs only in CR LF line ends.
  c.repo.write("a.bin", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
  EXPECT_EQ(c.resolve(slot, Layer::Worktree, {2, 3}, true).status, engine::anchor::AnchorStatus(status::Fresh{}));
  c.repo.write("a.bin", "l0\nl1\nl2\nl3\n");
  auto moved = c.resolve(slot, Layer::Worktree, {3, 4}, true);
  EXPECT_EQ(moved.status, engine::anchor::AnchorStatus(status::Moved{}));
  // Content read from the work tree has no blob to name.
  EXPECT_EQ(moved.current->blob, std::nullopt);
  c.repo.write("a.bin", "l1\nCHANGED\nl3\n");
  EXPECT_EQ(c.resolve(slot, Layer::Worktree, {2, 3}, true).status,
            engine::anchor::AnchorStatus(status::Changed{}));
  // A range past the end compares the lines that exist.
  c.repo.write("a.bin", "x\nl2\nl3\nl4\nl5\n");
  c.anchor.extent = types::LineRange{2, 9};
  EXPECT_EQ(c.resolve(slot, Layer::Worktree, {2, 9}, true).status, engine::anchor::AnchorStatus(status::Fresh{}));
}

TEST(LfsAnchor, MissingContentIsUnavailableWithTheReason) {
  LfsAnchorCase c;
  LfsSlot slot;
  c.repo.write("a.bin", "other\n");
  // Takes away the anchored side: the work-tree file can be read, but there is nothing left to
  // compare it with.
  fs::remove(c.object_file("l1\nl2\nl3\nl4\nl5\n"));
  auto r = c.resolve(slot, Layer::Worktree, {2, 3}, true);
  EXPECT_EQ(r.status, engine::anchor::AnchorStatus(status::ContentUnavailable{reason::LfsNotFetched{}}));

  c.anchored.blob.reset();
  EXPECT_EQ(c.resolve(slot, Layer::Head, {2, 3}).status,
            engine::anchor::AnchorStatus(status::ContentUnavailable{reason::IoError{"cannot read anchored blob <none>"}}));
  c.anchored.blob = std::string(40, '0');
  EXPECT_EQ(c.resolve(slot, Layer::Head, {2, 3}).status,
            engine::anchor::AnchorStatus(status::ContentUnavailable{
                reason::IoError{"cannot read anchored blob " + std::string(40, '0')}}));

  ScratchRepo bare({"--bare"});
  auto bare_repo = git::Repository::open_at(bare.root().string());
  ASSERT_TRUE(bare_repo.ok());
  // The anchored blob is still the unreadable one from above, yet the reason is "no workdir": the
  // work tree is looked for before the blob is read.
  auto no_wt = resolve_lfs_anchor(*bare_repo, slot, "id", c.anchor, c.anchored, c.anchored, Layer::Head,
                                  std::nullopt, false);
  EXPECT_EQ(no_wt.status, engine::anchor::AnchorStatus(status::ContentUnavailable{reason::IoError{"no workdir"}}));
}

}  // namespace
}  // namespace resolver::layers::lfs
