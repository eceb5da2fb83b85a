/*
 * Checks which text an anchor's hash is taken over, and which ranges are refused, using real
 * scratch repositories. Each test sets up files, config or commits through `Hashing::repo` and
 * then compares `hex` with `rk64_of` on the text it expects to have been hashed. Refusals are
 * compared the same way, as error text.
 */
#include "cli/commit/content_hash.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"
#include "repo_handle.hpp"

namespace cli::commit {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using types::LineRange;
using types::WholeFile;

// Uses the same fingerprint functions as the code under test, so these tests prove the choice of
// text and not the fingerprint algorithm.
std::string rk64_of(std::string_view content, const types::AnchorExtent& extent) {
  return vrel_core::fingerprint::rk64_to_hex(vrel_core::fingerprint::cheap_fingerprint_with_extent(content, extent));
}

struct Hashing {
  ScratchRepo repo;
  Result<std::pair<std::string, std::string>> hash(const std::string& path, const types::AnchorExtent& extent,
                                                  std::optional<std::string> commit = std::nullopt) {
    // The handle, the index entries and the reader are made anew on each call, so a test can
    // change config, index or files between two hashes.
    auto handle = testsupport::open_handle(repo);
    auto entries = git::index_entries(handle);
    resolver::layers::AnchoredContent content;
    return hash_anchor_content(handle, content, path, extent, commit,
                               entries.ok() ? *entries : std::vector<git::IndexEntrySnapshot>{});
  }
  // A failure comes back as "error: " and its message, so one string comparison covers both
  // outcomes.
  std::string hex(const std::string& path, const types::AnchorExtent& extent,
                  std::optional<std::string> commit = std::nullopt) {
    auto r = hash(path, extent, std::move(commit));
    if (!r.ok()) return "error: " + r.error().chain();
    EXPECT_EQ(r->first, "rk64");
    return r->second;
  }
};

TEST(ContentHash, ChecksRangesAgainstTheLineCount) {
  Hashing h;
  h.repo.write("empty.txt", "");
  // The byte E9 opens a multi-byte sequence that the LF breaks off, so the content is not UTF-8
  // and counts 0 lines despite its LF.
  h.repo.write("latin1.txt", "caf\xE9\n");
  EXPECT_EQ(h.hex("empty.txt", WholeFile{}), rk64_of("", WholeFile{}));
  // A missing work-tree file hashes like an empty one; only a range on it fails, since it has no
  // lines.
  EXPECT_EQ(h.hex("missing.txt", WholeFile{}), rk64_of("", WholeFile{}));
  EXPECT_EQ(h.hex("missing.txt", LineRange{1, 1}), "error: invalid anchor: end=1 exceeds file line count (0)");
  EXPECT_EQ(h.hex("latin1.txt", LineRange{1, 1}), "error: invalid anchor: end=1 exceeds file line count (0)");
  EXPECT_EQ(h.hex("empty.txt", LineRange{0, 1}), "error: invalid anchor: start=0 end=1");
  EXPECT_EQ(h.hex("empty.txt", LineRange{3, 2}), "error: invalid anchor: start=3 end=2");
  // Each content has two lines: an unended last line counts, a final LF adds none, and an empty
  // second line is still a line.
  for (std::string content : {"a\nb", "a\nb\n", "a\n\n"}) {
    h.repo.write("f.txt", content);
    EXPECT_EQ(h.hex("f.txt", LineRange{2, 2}), rk64_of(content, LineRange{2, 2})) << content;
    EXPECT_EQ(h.hex("f.txt", LineRange{2, 3}), "error: invalid anchor: end=3 exceeds file line count (2)");
  }
  // A CR does not split lines: one LF and the unended "b" make 2.
  EXPECT_EQ(anchor_line_count("a\r\nb"), 2u);
}

TEST(ContentHash, WorkTreeFilesAreHashedInTheirStoredForm) {
  Hashing h;
  h.repo.git({"config", "core.autocrlf", "true"});
  h.repo.write("a.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(h.hex("a.txt", WholeFile{}), rk64_of("one\ntwo\n", WholeFile{}));
  // A driver nobody set up is no filter: the file's stored form. One set up
  // without a process cannot be applied: its raw bytes are hashed instead.
  h.repo.git({"config", "filter.half.clean", "cat"});
  h.repo.write(".gitattributes", "*.r filter=missing\n*.h filter=half\n");
  // `core.autocrlf` is still on, so the same bytes in both files tell the two paths apart: `b.r`
  // loses its CR, while `b.h` keeps it.
  h.repo.write("b.r", "raw\r\n");
  EXPECT_EQ(h.hex("b.r", WholeFile{}), rk64_of("raw\n", WholeFile{}));
  h.repo.write("b.h", "raw\r\n");
  EXPECT_EQ(h.hex("b.h", WholeFile{}), rk64_of("raw\r\n", WholeFile{}));
}

TEST(ContentHash, ACommitsBlobIsHashedAsStored) {
  Hashing h;
  h.repo.write("a.txt", "one\ntwo\n");
  std::string c = h.repo.commit_all("one");
  // The work-tree file now has a single line, so a range of 2 to 2 can pass only if it is checked
  // against the commit's blob.
  h.repo.write("a.txt", "changed\n");
  EXPECT_EQ(h.hex("a.txt", LineRange{2, 2}, c), rk64_of("one\ntwo\n", LineRange{2, 2}));
  EXPECT_EQ(h.hex("nope.txt", WholeFile{}, c),
            fmt::format("error: could not read `nope.txt` at commit `{}`: path not in tree: nope.txt at {}", c, c));
}

TEST(ContentHash, ASubmoduleIsHashedAsItsRecordedCommit) {
  Hashing h;
  h.repo.write("f.txt", "x\n");
  std::string c = h.repo.commit_all("one");
  // This writes the index entry alone and creates no `sub` directory, so the hash can come only
  // from the recorded commit id.
  h.repo.git({"update-index", "--add", "--cacheinfo", "160000," + c + ",sub"});
  EXPECT_EQ(h.hex("sub", WholeFile{}), rk64_of(c, WholeFile{}));
}

TEST(ContentHash, LfsFilesAreHashedOverTheirRealContent) {
  Hashing h;
  h.repo.git({"lfs", "install", "--local"});
  h.repo.git({"lfs", "track", "*.bin"});
  std::string real = "real 1\nreal 2\n";
  h.repo.write("big.bin", real);
  std::string c = h.repo.commit_all("add");
  std::string pointer = h.repo.git({"cat-file", "blob", "HEAD:big.bin"});
  h.repo.write("big.bin", pointer);  // as a checkout that skipped smudging leaves it
  EXPECT_EQ(h.hex("big.bin", LineRange{2, 2}), rk64_of(real, LineRange{2, 2}));
  EXPECT_EQ(h.hex("big.bin", WholeFile{}, c), rk64_of(real, WholeFile{}));
  // The work-tree file still holds the pointer, and with the local objects gone nothing can
  // resolve it to the real content.
  fs::remove_all(h.repo.root() / ".git/lfs/objects");
  EXPECT_EQ(h.hex("big.bin", WholeFile{}), "error: content unavailable for big.bin: LfsNotFetched");
}

}  // namespace
}  // namespace cli::commit
