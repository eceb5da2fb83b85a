/*
 * Checks the cache from its byte formats up to its behaviour across handles and threads. Each test
 * works in its own temporary directory and compares file contents, error texts and perf counters
 * with exact values. Computation shows whether an answer was computed or came from a layer, and
 * Counters shows which layer was asked. The counters are global to the process, so tests that use
 * them must not run at the same time in one process.
 */
#include "resolver/cache/cache.hpp"

#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "scratch.hpp"

namespace {

using resolver::cache::Cache;
using resolver::cache::DriftLocusKey;
using resolver::cache::EncodedDriftLocus;
using resolver::cache::Kind;
namespace fs = std::filesystem;
using testsupport::ScratchRepo;

const std::string kZeros(40, '0');
// Copies kZeros during static initialisation, so it has to stay below it.
const EncodedDriftLocus kNoLocus{3, kZeros};

// The entry every anchor of a vrel file leaves: no anchoring commit, no locus.
const std::string kVrelFileEntry = std::string("\0\x01\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0" "\x03" "\x28\0\0\0\0\0\0\0", 26) + kZeros;

// The anchor stays empty, which makes the stored payload equal to kVrelFileEntry when the answer
// is kNoLocus. Only the start varies, and that is enough to give each value its own entry.
DriftLocusKey sample_key(std::uint32_t start = 3) {
  DriftLocusKey k;
  k.path = "src/a.rs";
  k.blob = "0123456789abcdef0123456789abcdef01234567";
  k.start = start;
  k.end = 9;
  k.copy_detection = 1;
  k.rename_budget = 1000;
  return k;
}

// Timing on, counters zeroed; both restored afterwards.
class Counters {
 public:
  // The old switch is saved in the initialiser, before the body turns it on.
  Counters() : was_(perf::enabled()) {
    perf::ENABLED = true;
    for (auto* c : all()) perf::reset(*c);
  }
  // Puts the switch back; the counts keep their last values until the next Counters object zeroes
  // them.
  ~Counters() { perf::ENABLED = was_; }
  // L1 hits, L1 misses, L2 hits, L2 misses, bytes read, bytes written.
  std::vector<std::uint64_t> now() const {
    std::vector<std::uint64_t> v;
    for (auto* c : all()) v.push_back(perf::get(*c));
    return v;
  }

 private:
  // The six-number lists in the tests depend on this order.
  static std::vector<perf::Counter*> all() {
    return {&perf::L1_HITS, &perf::L1_MISSES, &perf::L2_HITS, &perf::L2_MISSES, &perf::L2_BYTES_READ,
            &perf::L2_BYTES_WRITTEN};
  }
  bool was_;
};

// A computation that counts its runs.
struct Computation {
  int runs = 0;
  Result<EncodedDriftLocus> answer = kNoLocus;
  // The function holds a pointer to this object, which must therefore outlive it. The answer is
  // read at each call, so a test can change it between lookups.
  Cache::Compute fn() {
    return [this]() -> Result<EncodedDriftLocus> {
      ++runs;
      return answer;
    };
  }
};

// The existence check comes first because the recursive iterator throws on a missing directory.
// Paths come back relative to `dir`, so they can be joined to it again.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
  return out;
}

TEST(CacheOpen, OnlyExactlyZeroSwitchesItOff) {
  struct Case {
    std::optional<std::string_view> setting;
    bool enabled;
  };
  // An unset variable, an empty one and a "0" with a space beside it all leave the cache on: the
  // comparison neither trims nor interprets the value.
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {" 0", true}, {"0 ", true}, {"false", true}, {"", true}};
  for (const auto& c : cases) {
    testsupport::TempDir common;
    auto cache = Cache::open_with(common.path().string(), c.setting);
    ASSERT_TRUE(cache) << cache.error().chain();
    EXPECT_EQ(cache->enabled(), c.enabled) << c.setting.value_or("(unset)");
    const fs::path dir = common.path() / "vrel/cache/v1";
    EXPECT_EQ(fs::is_directory(dir), c.enabled);
    EXPECT_EQ(cache->dir(), c.enabled ? dir.string() : "");
    EXPECT_EQ(cache->memory_entries(), 0u);
    // Checks the top directory too: when disabled, not even the first level of the path is
    // created.
    EXPECT_EQ(fs::exists(common.path() / "vrel"), c.enabled);
  }
}

// A linked work tree has its own Git directory but shares the common one, so work trees of one
// repository find each other's entries.
TEST(CacheOpen, LinkedWorkTreeUsesTheMainRepository) {
  ScratchRepo repo;
  repo.write("a", "a\n");
  repo.commit_all("one");
  testsupport::TempDir other;
  const fs::path linked = other.path() / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  auto handle = git::Repository::open_at(linked.string());
  ASSERT_TRUE(handle);
  ::unsetenv("GIT_VREL_CACHE");
  auto cache = Cache::open(*handle);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->dir(), (repo.root() / ".git/vrel/cache/v1").string());
  EXPECT_TRUE(fs::is_directory(cache->dir()));
}

// Creating "vrel/cache/v1" has to pass through "vrel", which is a regular file here; the system
// reports that as error 20.
TEST(CacheOpen, UncreatableDirectoryIsAGitError) {
  testsupport::TempDir common;
  testsupport::write_file(common.path() / "vrel", "a file where the directory belongs");
  auto cache = Cache::open_with(common.path().string(), std::nullopt);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().chain(), "git: create cache dir \"" + (common.path() / "vrel/cache/v1").string() +
                                       "\": Not a directory (os error 20)");
  EXPECT_FALSE(Cache::disabled().enabled());
  EXPECT_EQ(Cache::disabled().dir(), "");
}

TEST(EntryWriter, WritesTheEntryAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string entry = (dir.path() / "entry").string();
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  const std::string payload("\0abc\x03", 5);
  ASSERT_TRUE(Cache::get_or_insert_with_outcome(dir.path().string(), payload, entry));
  EXPECT_EQ(testsupport::read_file(entry), payload);
  // Writing again replaces the entry.
  ASSERT_TRUE(Cache::get_or_insert_with_outcome(dir.path().string(), "second", entry));
  EXPECT_EQ(testsupport::read_file(entry), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // Listing the whole directory also catches a temporary file left under whatever name it was
  // given.
  EXPECT_EQ(names, std::vector<std::string>{"entry"});
}

TEST(EntryWriter, FailuresNameThePathAndCleanUp) {
  testsupport::TempDir dir;
  // No directory to write the temporary file in.
  const std::string missing = (dir.path() / "missing").string();
  // The failure comes from creating the temporary file, so the message names the directory and not
  // the entry.
  auto r = Cache::get_or_insert_with_outcome(missing, "x", missing + "/entry");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "git: create tempfile in \"" + missing + "\": No such file or directory (os error 2)");

  // A directory stands at the entry path: the rename fails and nothing usable is there.
  const std::string entry = (dir.path() / "entry").string();
  // A directory is not a non-empty regular file, so the writer cannot take it for another writer's
  // entry and has to report the failed rename.
  fs::create_directory(entry);
  fs::create_directory(entry + "/inside");
  r = Cache::get_or_insert_with_outcome(dir.path().string(), "x", entry);
  ASSERT_FALSE(r);
  // Only the start is compared, which leaves the system's reason for the failed rename open.
  EXPECT_EQ(r.error().chain().rfind("git: persist cache entry \"" + entry + "\": ", 0), 0u) << r.error().chain();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"entry"});  // the temporary file is gone
}

TEST(DriftLocusKey, CanonicalBytesAndEntryPath) {
  DriftLocusKey k = sample_key();
  k.anchor_sha = "ab";
  std::string bytes;
  k.canonical_bytes(bytes);
  const std::string be8_2("\0\0\0\0\0\0\0\x02", 8), be8_8("\0\0\0\0\0\0\0\x08", 8),
      be8_40("\0\0\0\0\0\0\0\x28", 8);
  // The last 17 bytes are start 3 and end 9 in four bytes each, copy detection 1 in one byte, and
  // the budget 1000, which is 0x3e8, in eight.
  const std::string want = std::string("gv.v1.drift_locus\0", 18) + be8_2 + "ab" + be8_8 + "src/a.rs" + be8_40 + k.blob +
                           std::string("\0\0\0\x03\0\0\0\x09\x01\0\0\0\0\0\0\x03\xe8", 17);
  EXPECT_EQ(bytes, want);

  // Moving a byte from one text to the next changes the key: lengths are hashed.
  DriftLocusKey shifted = k;
  // Both keys join to "absrc/a.rs"; only the lengths, 2 and 8 against 1 and 9, tell them apart.
  shifted.anchor_sha = "a";
  shifted.path = "bsrc/a.rs";
  EXPECT_NE(resolver::cache::entry_digest(k), resolver::cache::entry_digest(shifted));

  const std::string hex = vrel_core::blake3::hex(resolver::cache::entry_digest(k));
  EXPECT_EQ(resolver::cache::entry_path("/c", Kind::DriftLocus, resolver::cache::entry_digest(k)),
            "/c/drift_locus/" + hex.substr(0, 2) + "/" + hex.substr(2));
}

TEST(DriftLocusPayload, WritesTheVrelFileEntryAndReadsOnlyWholeRecords) {
  EXPECT_EQ(resolver::cache::serialize_payload("", kNoLocus), kVrelFileEntry);
  // One leading byte, 8 for the count, 8 for the empty anchor's length, 1 for the kind, 8 for the
  // commit's length and 40 for its digits.
  EXPECT_EQ(kVrelFileEntry.size(), 66u);

  // The count 2 makes the decoder read past "x" and "yz"; then come kind 1 and a two-byte commit
  // "c9". The commit's length is not checked against 40.
  const std::string two_commits = std::string("\0\x02\0\0\0\0\0\0\0", 9) + std::string("\x01\0\0\0\0\0\0\0x", 9) +
                                  std::string("\x02\0\0\0\0\0\0\0yz", 10) + std::string("\x01\x02\0\0\0\0\0\0\0c9", 11);
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<EncodedDriftLocus> want;
  } cases[] = {
      {"the vrel-file entry", kVrelFileEntry, kNoLocus},
      {"extra bytes after the record", kVrelFileEntry + "junk", kNoLocus},
      {"a commit list of two, any kind byte", two_commits, EncodedDriftLocus{1, "c9"}},
      {"leading byte 1", "\x01" + kVrelFileEntry.substr(1), std::nullopt},
      {"cut short by one byte", kVrelFileEntry.substr(0, 65), std::nullopt},
      {"empty", "", std::nullopt},
      {"commit not UTF-8", kVrelFileEntry.substr(0, 65) + "\xff", std::nullopt},
      {"a count far beyond the bytes", std::string("\0", 1) + std::string(8, '\xff') + kVrelFileEntry.substr(9),
       std::nullopt},
  };
  // In the last case the count is 2^64 - 1. The first text is empty, and the second takes the
  // bytes 03 28 as a length of 10243 with only 41 bytes left, so the loop stops there.
  for (const auto& c : cases) EXPECT_EQ(resolver::cache::deserialize_payload(c.bytes), c.want) << c.what;
}

TEST(DriftLocusCache, CountsAcrossTwoRunsAndReadsEachFileOnce) {
  testsupport::TempDir common;
  Counters counters;
  const fs::path entries = common.path() / "vrel/cache/v1";
  Computation computation;
  {
    auto run1 = Cache::open_with(common.path().string(), std::nullopt);
    ASSERT_TRUE(run1);
    auto first = run1->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
    ASSERT_TRUE(first) << first.error().chain();
    EXPECT_EQ(*first, kNoLocus);
    // One miss in each layer, nothing read, and the 66-byte entry written.
    EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>{0, 1, 0, 1, 0, 66}));
    const auto files = files_under(entries);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(testsupport::read_file(entries / files[0]), kVrelFileEntry);
    EXPECT_EQ(entries / files[0],
              resolver::cache::entry_path(entries.string(), Kind::DriftLocus,
                                          resolver::cache::entry_digest(sample_key())));
    // The same key again: from memory, no file read.
    ASSERT_TRUE(run1->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn()));
    // Only the memory hits move, which shows that the file was not opened again.
    EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>{1, 1, 0, 1, 0, 66}));
    EXPECT_EQ(run1->memory_entries(), 1u);
  }
  EXPECT_EQ(computation.runs, 1);
  // The first handle and its map are gone by now, so whatever this one finds comes from the file.
  auto run2 = Cache::open_with(common.path().string(), std::nullopt);
  ASSERT_TRUE(run2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run2->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn()));
  EXPECT_EQ(computation.runs, 1);
  // Added since the first run: one memory miss answered by reading 66 bytes from disk, then one
  // memory hit. Nothing was computed or written.
  EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>{2, 2, 1, 1, 66, 66}));
  EXPECT_EQ(files_under(entries).size(), 1u);

  // Timing off: the counters stand still.
  perf::ENABLED = false;
  // Start 7 is a new key, so this call computes and writes a second file while the counts stay as
  // they were.
  ASSERT_TRUE(run2->get_or_insert_with(Kind::DriftLocus, sample_key(7), computation.fn()));
  EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>{2, 2, 1, 1, 66, 66}));
  EXPECT_EQ(files_under(entries).size(), 2u);
}

TEST(DriftLocusCache, SwitchedOffComputesEveryTimeAndWritesNothing) {
  testsupport::TempDir common;
  Counters counters;
  auto cache = Cache::open_with(common.path().string(), "0");
  ASSERT_TRUE(cache);
  Computation computation;
  for (int i = 0; i < 2; ++i) {
    auto r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, kNoLocus);
  }
  EXPECT_EQ(computation.runs, 2);
  // A disabled cache returns before the first counter, so its calls do not even count as misses.
  EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>(6, 0)));
  EXPECT_TRUE(files_under(common.path()).empty());
  EXPECT_EQ(cache->memory_entries(), 0u);
}

TEST(DriftLocusCache, DamagedEntriesAreMissesAndRewritten) {
  // A wrong leading byte, a record one byte short and an empty file. Each of them reads without
  // error and fails only in the decoder.
  const std::string damaged[] = {"\x01" + kVrelFileEntry.substr(1), kVrelFileEntry.substr(0, 65), ""};
  for (const auto& bytes : damaged) {
    testsupport::TempDir common;
    Counters counters;
    auto cache = Cache::open_with(common.path().string(), std::nullopt);
    ASSERT_TRUE(cache);
    const std::string path = resolver::cache::entry_path(cache->dir(), Kind::DriftLocus,
                                                         resolver::cache::entry_digest(sample_key()));
    testsupport::write_file(path, bytes);
    Computation computation;
    auto r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(computation.runs, 1);
    EXPECT_EQ(testsupport::read_file(path), kVrelFileEntry);
    // The bytes read are those of the damaged file, 66, 65 or 0, although the lookup counts as a
    // miss; the rewritten entry always adds 66.
    EXPECT_EQ(counters.now(), (std::vector<std::uint64_t>{0, 1, 0, 1, bytes.size(), 66}));
  }
}

TEST(DriftLocusCache, UnreadableEntriesAndUnwritableDirectoriesAreErrorsThatStoreNothing) {
  testsupport::TempDir common;
  auto cache = Cache::open_with(common.path().string(), std::nullopt);
  ASSERT_TRUE(cache);
  const std::string path =
      resolver::cache::entry_path(cache->dir(), Kind::DriftLocus, resolver::cache::entry_digest(sample_key()));
  const std::string parent = fs::path(path).parent_path().string();
  Computation computation;

  // A directory where the entry belongs: a read error, nothing computed.
  fs::create_directories(path);
  auto r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "git: read cache entry \"" + path + "\": Is a directory (os error 21)");
  // Only "no such file" counts as a miss. Another read error returns before the computation, so
  // the count stays at 0.
  EXPECT_EQ(computation.runs, 0);

  // A regular file where the entry's directory belongs.
  fs::remove_all(parent);
  testsupport::write_file(parent, "not a directory");
  // Here a component of the path is not a directory, which is error 20 and not a missing file, so
  // this too ends at the read.
  r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "git: read cache entry \"" + path + "\": Not a directory (os error 20)");

  // A dangling link there: the entry reads as missing, its directory cannot be made.
  fs::remove(parent);
  fs::create_symlink(common.path() / "nowhere", parent);
  // Following the link leads nowhere, so the read reports a missing file and the answer is
  // computed. Creating the parent then fails, and the computed answer is dropped.
  r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().rfind("git: create cache parent \"" + parent + "\": ", 0), 0u) << r.error().chain();
  // The one run belongs to the dangling link; the two lookups before it stopped at the read.
  EXPECT_EQ(computation.runs, 1);
  EXPECT_EQ(cache->memory_entries(), 0u);

  // The computation's own error comes back unchanged and nothing is stored.
  fs::remove(parent);
  // The stored function reads this field when called, so the next lookup gets the error in place
  // of an answer.
  computation.answer = types::Error::vrel_not_found("x");
  r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(), computation.fn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(types::ErrorKind::VrelNotFound));
  EXPECT_FALSE(fs::exists(path));
  // Still empty after four failed lookups, since an answer is remembered only after its file is in
  // place.
  EXPECT_EQ(cache->memory_entries(), 0u);
}

TEST(DriftLocusCache, ThreadsShareOneCacheSafely) {
  testsupport::TempDir common;
  auto cache = Cache::open_with(common.path().string(), std::nullopt);
  ASSERT_TRUE(cache);
  std::vector<std::thread> threads;
  // Written by all four threads, hence atomic.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The threads go through the same 40 keys, so 160 calls compete for 40 entries. Several may
      // compute one key at once, but they write identical bytes, so it does not matter whose
      // rename comes last.
      for (std::uint32_t i = 1; i <= 40; ++i) {
        auto r = cache->get_or_insert_with(Kind::DriftLocus, sample_key(i), [] { return Result<EncodedDriftLocus>(kNoLocus); });
        if (!r || *r != kNoLocus) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Repeated insertions under one key replace each other, so the map ends with one element per
  // key, and the directory with one file and no leftover temporary files.
  EXPECT_EQ(cache->memory_entries(), 40u);
  EXPECT_EQ(files_under(cache->dir()).size(), 40u);
}

}  // namespace
