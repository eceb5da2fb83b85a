// `git vrel add` hashes what Git would store, through filters that may be
// broken, and the real content of LFS files.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "filters.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

using testsupport::fixture_filter;

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
namespace fp = vrel_core::fingerprint;

// Builds the whole expected text of a vrel file that holds one anchor and no why: the anchor line,
// then the blank line that closes the anchors. `content` is the full stored text even for a range,
// since `extent` picks the lines to hash.
std::string record(const std::string& address, std::string_view content, const vrel_core::AnchorExtent& extent) {
  return address + " rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(content, extent)) + "\n\n";
}

TEST(StoredForm, AddHashesLineEndsAsGitStoresThem) {
  ScratchRepo repo;
  // With this setting Git turns CRLF into LF on the way in, so the expected hash covers
  // "one\ntwo\n" although the work tree keeps its CRLF bytes.
  repo.git({"config", "core.autocrlf", "true"});
  repo.write("a.txt", "one\r\ntwo\r\n");
  auto r = repo.vrel({"add", "v", "a.txt"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(repo.read(".vrel/v"), record("a.txt", "one\ntwo\n", vrel_core::WholeFile{}));
}

TEST(StoredForm, AddHashesACustomFiltersAnswer) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.r filter=rot13\n");
  repo.git({"config", "filter.rot13.process", fixture_filter("rot13")});
  repo.write("s.r", "Hello\n");
  auto r = repo.vrel({"add", "v", "s.r#L1-L1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The hash is over the filter's output: rot13 turns "Hello" into "Uryyb".
  EXPECT_EQ(repo.read(".vrel/v"), record("s.r#L1-L1", "Uryyb\n", vrel_core::LineRange{1, 1}));
}

TEST(StoredForm, OneFilterProcessServesEveryAnchorOfACommand) {
  ScratchRepo repo;
  // The log lives outside the repository, so it is not part of the work tree under test.
  testsupport::TempDir logs;
  std::string log = (logs.path() / "starts").string();
  repo.write(".gitattributes", "*.r filter=rot13\n");
  repo.git({"config", "filter.rot13.process", fixture_filter("rot13 '" + log + "'")});
  std::vector<std::string> args = {"add", "v"};
  for (int i = 1; i <= 50; ++i) {
    repo.write(fmt::format("f{}.r", i), fmt::format("file {}\n", i));
    args.push_back(fmt::format("f{}.r#L1-L1", i));
  }
  auto r = repo.vrel(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One "start" line for fifty files under the driver: a process started per anchor would leave
  // more.
  EXPECT_EQ(testsupport::read_file(log), "start\n");
  // f7.r holds "file 7", which rot13 turns into "svyr 7" with the digit unchanged. Checking one
  // file in the middle shows that answers are matched to their own files.
  std::string line = record("f7.r#L1-L1", "svyr 7\n", vrel_core::LineRange{1, 1});
  line.pop_back();  // the record's line, without the file's closing blank line
  EXPECT_NE(repo.read(".vrel/v").find(line), std::string::npos);
}

// Line anchors on a file Git stores re-encoded are checked and hashed on
// the UTF-8 text.
TEST(StoredForm, AUtf16FileIsTextAfterItsWorkingTreeEncoding) {
  ScratchRepo repo;
  repo.write(".gitattributes", "*.u16 text working-tree-encoding=UTF-16\n");
  std::string utf16 = "\xFF\xFE";
  // UTF-16 little-endian after the FF FE mark: each ASCII byte is followed by a zero byte. The
  // braces matter, as parentheses would read `c` as a repeat count, giving 111 zero bytes for 'o'.
  for (char c : std::string("one\ntwo\n")) utf16 += std::string{c, '\0'};
  repo.write("w.u16", utf16);
  auto r = repo.vrel({"add", "v", "w.u16#L2-L2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(repo.read(".vrel/v"), record("w.u16#L2-L2", "one\ntwo\n", vrel_core::LineRange{2, 2}));
}

TEST(StoredForm, AFilterThatDiesIsSurvivedAndTheRawBytesHashed) {
  for (const char* mode : {"exit", "bad-welcome"}) {
    ScratchRepo repo;
    repo.write(".gitattributes", "*.r filter=rot13\n");
    // `filter.rot13.required` stays unset, so Git's rule for a failed filter is to pass the
    // content through unchanged, and the expected hash is over `big` itself.
    repo.git({"config", "filter.rot13.process", fixture_filter(mode)});
    // Far more than a pipe holds: the request meets a closed pipe.
    std::string big(4 << 20, 'x');
    repo.write("big.r", big);
    auto r = repo.vrel({"add", "v", "big.r"});
    EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err;  // 141 would be SIGPIPE
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(repo.read(".vrel/v"), record("big.r", big, vrel_core::WholeFile{})) << mode;
  }
}

TEST(StoredForm, LfsFilesAreHashedOverTheirRealContentOrRefused) {
  ScratchRepo repo;
  repo.git({"lfs", "install", "--local"});
  // Tracking must come before the commit, so that Git stores a pointer for big.bin and keeps the
  // real bytes in the LFS object store.
  repo.git({"lfs", "track", "*.bin"});
  std::string real = "first\nsecond\n";
  repo.write("big.bin", real);
  repo.commit_all("add");
  // The work tree holds the pointer, as a checkout that skipped smudging leaves it.
  repo.write("big.bin", repo.git({"cat-file", "blob", "HEAD:big.bin"}));
  auto r = repo.vrel({"add", "v", "big.bin#L2-L2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A pointer also has a second line, so only the hash of "second" from the real text proves that
  // the pointer was resolved.
  EXPECT_EQ(repo.read(".vrel/v"), record("big.bin#L2-L2", real, vrel_core::LineRange{2, 2}));

  // With the local objects gone, the pointer in the work tree can no longer be turned into
  // content.
  fs::remove_all(repo.root() / ".git/lfs/objects");
  auto absent = repo.vrel({"add", "w", "big.bin"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_NE(absent.err.find("content unavailable for big.bin: LfsNotFetched"), std::string::npos) << absent.err;
  // A refused add leaves no vrel file behind, not even an empty one.
  EXPECT_FALSE(repo.exists(".vrel/w"));
}

}  // namespace
