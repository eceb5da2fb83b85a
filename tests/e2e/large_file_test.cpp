// A file of hundreds of megabytes anchored whole: `stale` holds its content
// once, whatever the layer (an LFS file's not at all), and content that finds no room in memory makes
// that one anchor unavailable while the run goes on. The bounds are put on
// the address space through the kernel, not on timings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "address_space.hpp"
#include "filters.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "resolver/layers/lfs.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"
#include "vrel_core/sha256.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

// Four times the size from which whole-file content is judged where it
// lies: large enough that the program's own memory is small beside it.
constexpr std::size_t kSize = std::size_t{128} << 20;

std::string rk64_of(std::string_view bytes) {
  return "rk64:" + vrel_core::fingerprint::rk64_to_hex(vrel_core::fingerprint::rk64(bytes));
}

// A committed vrel `v` of the large file `big.txt`, anchored whole, and the
// first line of `small.txt`. Text that repeats compresses to little, as
// generated or vendored files do: the object database holds a few hundred
// kilobytes of it.
void make_repo(ScratchRepo& repo) {
  std::string big;
  big.reserve(kSize);
  for (std::size_t n = 0; big.size() < kSize; ++n) big += "generated line " + std::to_string(n % 1000) + "\n";
  repo.write("big.txt", big);
  repo.write("small.txt", "one\ntwo\n");
  // Written as `add` records them, without reading the file once more.
  repo.write(".vrel/v", "big.txt " + rk64_of(big) + "\nsmall.txt#L1-L1 " + rk64_of("one") + "\n\nBoth.\n");
  repo.commit_all("files");
}

// The limits below stay well within the tests' time even under load.
constexpr int kTimeout = 280;

RunResult stale_within(const ScratchRepo& repo, std::size_t kib, const std::vector<std::string>& args) {
  return testsupport::stale_within(repo, kib, args, kTimeout);
}

// `stale` under `kib` KiB, in each of the layer options, finds nothing stale
// of the `anchors` anchors checked.
void expect_fresh_in_every_layer(const ScratchRepo& repo, std::size_t kib, const std::string& anchors) {
  for (const char* layers : {"--head", "--staged", "--worktree"}) {
    SCOPED_TRACE(layers);
    auto r = stale_within(repo, kib, {layers});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0 stale across 1 vrel (" + anchors + " checked)\n");
    EXPECT_EQ(r.err, "");
  }
}

// `stale` under `kib` KiB finds the one anchor on `path` changed, in the layer `source`.
void expect_one_change(const ScratchRepo& repo, std::size_t kib, const std::string& path, const std::string& source) {
  auto r = stale_within(repo, kib, {"--format", "json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  ASSERT_EQ(doc["findings"].size(), 1u) << r.out;
  const auto& f = doc["findings"][0];
  EXPECT_EQ(f["anchored"]["path"], path);
  EXPECT_EQ(f["status"]["code"], "CHANGED");
  EXPECT_EQ(f["source"], source);
}

TEST(LargeFile, WholeFileAnchorHoldsItsContentOnceInEveryLayer) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  make_repo(repo);
  // Twice the file's size: one copy and the program itself fit, the blob
  // copied out of the library and kept for later anchors beside it do not.
  const std::size_t limit = 2 * kSize / 1024;
  expect_fresh_in_every_layer(repo, limit, "2 anchors");
  // A line more in the work tree, then staged, then packed (each blob whole,
  // as Git packs files past its big-file threshold): the drift is found in
  // the layer that holds it, by the file read in pieces and by the blob, and
  // the layers take the changed file's hunks holding one version of it.
  repo.write("big.txt", repo.read("big.txt") + "one more\n");
  const std::vector<std::pair<int, const char*>> steps = {{0, "WORKTREE"}, {1, "INDEX"}, {2, "INDEX"}};
  for (const auto& [step, source] : steps) {
    SCOPED_TRACE(step);
    if (step == 1) repo.git({"add", "big.txt"});
    if (step == 2) repo.git({"-c", "core.bigFileThreshold=1m", "repack", "-a", "-d", "-q"});
    expect_one_change(repo, limit, "big.txt", source);
  }
  // Back as committed, staged and in the work tree: fresh again.
  repo.git({"checkout", "HEAD", "--", "big.txt"});
  auto r = stale_within(repo, limit, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0 stale across 1 vrel (2 anchors checked)\n");
}

const nlohmann::json* finding_of(const nlohmann::json& doc, const std::string& vrel, const std::string& path) {
  for (const auto& f : doc["findings"])
    if (f["vrel"] == vrel && f["anchored"]["path"] == path) return &f;
  return nullptr;
}

// The anchors on `big.txt` of the vrels named are out of memory, and the
// changed first line of `small.txt` is still judged.
void expect_out_of_memory_on_big_only(const nlohmann::json& doc, const std::vector<std::string>& vrels,
                                      const std::string& out) {
  for (const std::string& vrel : vrels) {
    SCOPED_TRACE(vrel);
    const auto* f = finding_of(doc, vrel, "big.txt");
    ASSERT_TRUE(f) << out;
    EXPECT_EQ((*f)["status"]["code"], "CONTENT_UNAVAILABLE");
    EXPECT_EQ((*f)["status"]["reason"], "IO_ERROR");
    EXPECT_EQ((*f)["status"]["detail"]["message"], "out of memory reading `big.txt`");
  }
  const auto* small = finding_of(doc, "v", "small.txt");
  ASSERT_TRUE(small) << out;
  EXPECT_EQ((*small)["status"]["code"], "CHANGED");
}

TEST(LargeFile, ContentWithoutRoomInMemoryIsUnavailableAndTheRunGoesOn) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  make_repo(repo);
  // A line of the large file, whose text is kept for the anchors that read it.
  repo.write(".vrel/w", "big.txt#L1-L1 " + rk64_of("generated line 0") + "\n\nIts first line.\n");
  repo.write("small.txt", "ONE\ntwo\n");
  repo.commit_all("small drifts");
  // Less room than the file takes, HEAD's blob cannot be inflated; with room
  // for it but not for a copy, only the line anchor's text cannot be had.
  for (const std::size_t kib : {kSize / 1024 * 3 / 4, kSize / 1024 * 7 / 4}) {
    SCOPED_TRACE(kib);
    const bool whole_fits = kib > kSize / 1024;
    auto r = stale_within(repo, kib, {"--head", "--format", "json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
    EXPECT_EQ(doc["findings"].size(), whole_fits ? 2u : 3u) << r.out;
    std::vector<std::string> unavailable = {"w"};
    if (!whole_fits) unavailable.push_back("v");
    expect_out_of_memory_on_big_only(doc, unavailable, r.out);
  }
}

TEST(LargeFile, AChangedFileWithoutRoomForItsHunksSparesTheRun) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  make_repo(repo);
  repo.write(".vrel/w", "big.txt#L1-L1 " + rk64_of("generated line 0") + "\n\nIts first line.\n");
  repo.write("small.txt", "ONE\ntwo\n");
  repo.commit_all("small drifts");
  // Less room than the file takes: the layers cannot hold the staged
  // version to take the changed file's hunks, in the work tree and then in
  // the index. Where the line anchor lies cannot be told, nor which layer
  // changed the whole file; the rest is judged.
  repo.write("big.txt", repo.read("big.txt") + "one more\n");
  for (const bool stage : {false, true}) {
    SCOPED_TRACE(stage ? "staged" : "in the work tree");
    if (stage) repo.git({"add", "big.txt"});
    auto r = stale_within(repo, kSize / 1024 * 3 / 4, {"--format", "json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
    ASSERT_EQ(doc["findings"].size(), 3u) << r.out;
    expect_out_of_memory_on_big_only(doc, {"w", "v"}, r.out);
  }
}

// A large file under Git LFS, checked out as Git LFS leaves it: the pointer
// committed, the real content in the work tree and in the local store.
TEST(LargeFile, AnLfsFileIsReadFromTheStoreInPieces) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  std::string big;
  big.reserve(kSize);
  for (std::size_t n = 0; big.size() < kSize; ++n) big += "asset line " + std::to_string(n % 1000) + "\n";
  auto store = [&](const std::string& content) {
    const std::string oid = vrel_core::sha256::hex_digest(content);
    repo.write(".git/lfs/objects/" + oid.substr(0, 2) + "/" + oid.substr(2, 2) + "/" + oid, content);
    return resolver::layers::lfs::lfs_canonical_pointer(content);
  };
  repo.write(".gitattributes", "big.bin filter=lfs -text\n");
  repo.write("big.bin", store(big));
  repo.write(".vrel/v", "big.bin " + rk64_of(big) + "\n\nThe asset.\n");
  repo.commit_all("asset");
  repo.write("big.bin", big);
  // Half the file's size: its content is never held, in any layer.
  expect_fresh_in_every_layer(repo, kSize / 1024 / 2, "1 anchor");
  // A line more in the work tree, then staged as Git LFS stores it: the
  // layers take its hunks holding the object of one version.
  const std::string more = big + "one more\n";
  repo.write("big.bin", more);
  for (const auto& [stage, source] : {std::pair{false, "WORKTREE"}, std::pair{true, "INDEX"}}) {
    SCOPED_TRACE(source);
    if (stage) {
      repo.write("pointer.txt", store(more));
      std::string id = repo.git({"hash-object", "-w", "pointer.txt"});
      id.pop_back();
      std::filesystem::remove(repo.root() / "pointer.txt");
      repo.git({"update-index", "--cacheinfo", "100644," + id + ",big.bin"});
    }
    expect_one_change(repo, 2 * kSize / 1024, "big.bin", source);
  }
}

// A large file with a filter driver that holds nothing itself, a
// long-running process or a pair of commands: the work-tree file goes to it
// in pieces as it is read, and its answer is kept in a file as it comes,
// never in memory; the blobs are judged where they lie.
TEST(LargeFile, AFilteredFileGoesToItsDriverInPieces) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;
  } drivers[] = {
      {"process", {{"filter.spool.process", testsupport::fixture_filter("spool")}}},
      {"commands", {{"filter.spool.clean", "cat"}, {"filter.spool.smudge", "cat"}}},
  };
  std::string big;
  big.reserve(kSize);
  for (std::size_t n = 0; big.size() < kSize; ++n) big += "filtered line " + std::to_string(n % 1000) + "\n";
  for (const auto& driver : drivers) {
    SCOPED_TRACE(driver.name);
    ScratchRepo repo;
    for (const auto& [key, value] : driver.config) repo.git({"config", key, value});
    repo.write(".gitattributes", "big.txt filter=spool\n");
    repo.write("big.txt", big);
    repo.write(".vrel/v", "big.txt " + rk64_of(big) + "\n\nThe file.\n");
    repo.commit_all("filtered");
    // Three times the file's size, room for what the whole run may hold at
    // once beside the program; the work-tree layer alone holds one version
    // (WorktreeLayerRepo.ALargeFilteredFileIsDiffedHoldingOneVersion).
    const std::size_t limit = 3 * kSize / 1024;
    expect_fresh_in_every_layer(repo, limit, "1 anchor");
    // A line more: the work-tree layer takes the hunks from the staged blob,
    // held where the library inflated it, to the driver's clean answer read
    // back in pieces.
    repo.write("big.txt", big + "one more\n");
    expect_one_change(repo, limit, "big.txt", "WORKTREE");
  }
}

// A large file Git converts itself (line endings and ident keywords), as
// checkout leaves it: its stored form is measured in one read and hashed in
// a second, never held, and a changed file's hunks hold the staged blob
// alone beside the file read in pieces.
TEST(LargeFile, AConvertedFileIsConvertedInPieces) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  std::string stored = "$Id$\n";
  std::string worktree = "$Id: 0123456789 $\r\n";
  stored.reserve(kSize);
  worktree.reserve(kSize + kSize / 8);
  for (std::size_t n = 0; stored.size() < kSize; ++n) {
    const std::string line = "converted line " + std::to_string(n % 1000);
    stored += line + "\n";
    worktree += line + "\r\n";
  }
  repo.write(".gitattributes", "big.txt text eol=crlf ident\n");
  repo.write("big.txt", worktree);
  repo.write(".vrel/v", "big.txt " + rk64_of(stored) + "\n\nThe file.\n");
  repo.commit_all("converted");
  ASSERT_EQ(repo.git({"cat-file", "-s", "HEAD:big.txt"}), std::to_string(stored.size()) + "\n");
  const std::size_t limit = 2 * kSize / 1024;
  expect_fresh_in_every_layer(repo, limit, "1 anchor");
  // A line more in the work tree, then staged: the drift is found in the
  // layer that holds it.
  worktree += "one more\r\n";
  repo.write("big.txt", worktree);
  worktree = std::string();
  stored = std::string();
  for (const auto& [stage, source] : {std::pair{false, "WORKTREE"}, std::pair{true, "INDEX"}}) {
    SCOPED_TRACE(source);
    if (stage) repo.git({"add", "big.txt"});
    expect_one_change(repo, limit, "big.txt", source);
  }
}

// What a finding says of its anchor beside its place: a large file and a
// small one changed alike are judged alike.
std::string verdict_of(const nlohmann::json& doc, const std::string& path) {
  for (const auto& f : doc["findings"])
    if (f["anchored"]["path"] == path)
      return f["status"].dump() + " " + f["source"].dump() + " " + (f["current"]["blob"].is_null() ? "-" : "blob");
  return "fresh";
}

// A large file is judged by its compared form as a small one is, in every
// layer: under a filter driver that changes the content (rot13 both ways,
// by a process and by commands), and under Git's own conversions, with the
// work tree as checkout leaves it.
TEST(LargeFile, ALargeFileIsJudgedAsASmallOne) {
  const struct {
    const char* name;
    const char* attributes;
    const char* eol;
  } setups[] = {{"filtered", "*.txt filter=rot\n", "\n"},
                {"cleaned by a command", "*.txt filter=tr\n", "\n"},
                {"converted", "*.txt text eol=crlf ident\n", "\r\n"}};
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    ScratchRepo repo;
    repo.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
    repo.git({"config", "filter.tr.clean", "tr A-Za-z N-ZA-Mn-za-m"});
    repo.git({"config", "filter.tr.smudge", "tr A-Za-z N-ZA-Mn-za-m"});
    repo.write(".gitattributes", setup.attributes);
    std::string big = std::string("$Id: 1 $") + setup.eol;
    for (std::size_t n = 0; big.size() <= resolver::layers::kLargeContent; ++n)
      big += "line " + std::to_string(n % 1000) + setup.eol;
    const std::string small = std::string("$Id: 1 $") + setup.eol + "line 1" + setup.eol + "line 2" + setup.eol;
    repo.write("big.txt", big);
    repo.write("small.txt", small);
    repo.commit_all("files");
    ASSERT_EQ(repo.vrel({"add", "v", "big.txt", "small.txt"}).exit_code, 0);
    repo.commit_all("anchors");
    auto verdicts = [&] {
      auto r = stale_within(repo, 0, {"--format", "json"});
      EXPECT_EQ(r.err, "");
      if (r.out.empty()) return std::pair<std::string, std::string>{"fresh", "fresh"};  // nothing stale
      const auto doc = nlohmann::json::parse(r.out, nullptr, false);
      EXPECT_FALSE(doc.is_discarded()) << r.out;
      return std::pair{verdict_of(doc, "big.txt"), verdict_of(doc, "small.txt")};
    };
    const auto committed = verdicts();
    EXPECT_EQ(committed.first, "fresh");
    EXPECT_EQ(committed.first, committed.second);
    repo.write("big.txt", big + "one more" + setup.eol);
    repo.write("small.txt", small + "one more" + setup.eol);
    const auto edited = verdicts();
    EXPECT_NE(edited.first, "fresh");
    EXPECT_EQ(edited.first, edited.second);
    repo.git({"add", "big.txt", "small.txt"});
    const auto staged = verdicts();
    EXPECT_NE(staged.first, "fresh");
    EXPECT_EQ(staged.first, staged.second);
    // Back in the work tree as committed, the change staged.
    repo.write("big.txt", big);
    repo.write("small.txt", small);
    const auto reverted = verdicts();
    EXPECT_EQ(reverted.first, reverted.second);
  }
}

}  // namespace
