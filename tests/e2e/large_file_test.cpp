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

TEST(LargeFile, WholeFileAnchorHoldsItsContentOnceInEveryLayer) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  make_repo(repo);
  // Twice the file's size: one copy and the program itself fit, the blob
  // copied out of the library and kept for later anchors beside it do not.
  const std::size_t limit = 2 * kSize / 1024;
  for (const char* layers : {"--worktree", "--staged", "--head"}) {
    SCOPED_TRACE(layers);
    auto r = stale_within(repo, limit, {layers});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0 stale across 1 vrel (2 anchors checked)\n");
    EXPECT_EQ(r.err, "");
  }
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
    auto r = stale_within(repo, limit, {"--format", "json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    ASSERT_EQ(doc["findings"].size(), 1u) << r.out;
    const auto& f = doc["findings"][0];
    EXPECT_EQ(f["anchored"]["path"], "big.txt");
    EXPECT_EQ(f["status"]["code"], "CHANGED");
    EXPECT_EQ(f["source"], source);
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
  for (const char* layers : {"--head", "--staged", "--worktree"}) {
    SCOPED_TRACE(layers);
    auto r = stale_within(repo, kSize / 1024 / 2, {layers});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0 stale across 1 vrel (1 anchor checked)\n");
    EXPECT_EQ(r.err, "");
  }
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
    auto r = stale_within(repo, 2 * kSize / 1024, {"--format", "json"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "");
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    ASSERT_EQ(doc["findings"].size(), 1u) << r.out;
    EXPECT_EQ(doc["findings"][0]["status"]["code"], "CHANGED");
    EXPECT_EQ(doc["findings"][0]["source"], source);
  }
}

// A large file with a long-running filter driver (one that holds nothing
// itself): the work-tree file goes to it in pieces as it is read, and only
// its answer is held; the blobs are judged where they lie.
TEST(LargeFile, AFilteredFileGoesToItsDriverInPieces) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  ScratchRepo repo;
  repo.git({"config", "filter.spool.process", testsupport::fixture_filter("spool")});
  repo.write(".gitattributes", "big.txt filter=spool\n");
  std::string big;
  big.reserve(kSize);
  for (std::size_t n = 0; big.size() < kSize; ++n) big += "filtered line " + std::to_string(n % 1000) + "\n";
  repo.write("big.txt", big);
  repo.write(".vrel/v", "big.txt " + rk64_of(big) + "\n\nThe file.\n");
  repo.commit_all("filtered");
  const std::size_t limit = 2 * kSize / 1024;
  for (const char* layers : {"--head", "--staged", "--worktree"}) {
    SCOPED_TRACE(layers);
    auto r = stale_within(repo, limit, {layers});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0 stale across 1 vrel (1 anchor checked)\n");
    EXPECT_EQ(r.err, "");
  }
  // A line more: the work-tree layer sends the file to the driver's clean
  // side in pieces and takes the hunks from the staged blob, held where the
  // library inflated it, to the answer; two versions at most.
  repo.write("big.txt", big + "one more\n");
  auto r = stale_within(repo, 3 * kSize / 1024, {"--format", "json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const auto doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  ASSERT_EQ(doc["findings"].size(), 1u) << r.out;
  EXPECT_EQ(doc["findings"][0]["status"]["code"], "CHANGED");
  EXPECT_EQ(doc["findings"][0]["source"], "WORKTREE");
}

// What a finding says of its anchor beside its place: a large file and a
// small one changed alike are judged alike.
std::string verdict_of(const nlohmann::json& doc, const std::string& path) {
  for (const auto& f : doc["findings"])
    if (f["anchored"]["path"] == path)
      return f["status"].dump() + " " + f["source"].dump() + " " + (f["current"]["blob"].is_null() ? "-" : "blob");
  return "fresh";
}

// A filter driver that changes the content (rot13 both ways): a large file
// is judged by the driver's answer as a small one is, in every layer.
TEST(LargeFile, AFilteredLargeFileIsJudgedAsASmallOne) {
  ScratchRepo repo;
  repo.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
  repo.write(".gitattributes", "*.txt filter=rot\n");
  std::string big;
  for (std::size_t n = 0; big.size() <= resolver::layers::kLargeContent; ++n)
    big += "filtered line " + std::to_string(n % 1000) + "\n";
  const std::string small = "filtered line 1\nfiltered line 2\n";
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
  repo.write("big.txt", big + "one more\n");
  repo.write("small.txt", small + "one more\n");
  const auto edited = verdicts();
  EXPECT_NE(edited.first, "fresh");
  EXPECT_EQ(edited.first, edited.second);
  repo.git({"add", "big.txt", "small.txt"});
  const auto staged = verdicts();
  EXPECT_NE(staged.first, "fresh");
  EXPECT_EQ(staged.first, staged.second);
}

}  // namespace
