/*
 * Runs validate_add_target against scratch Git repositories and compares the outcome with the
 * exact refusal text, where nullopt means the target was accepted. Most tests go through one
 * helper that reopens the repository and reads its index and attributes afresh, so a test can
 * change the work tree or index between two checks and the second sees the new state. The
 * bare-repository test calls the function directly with empty inputs.
 */
#include "types/add_target.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace types {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using K = AddPrecheckError::Kind;

// One line is enough, since the checks ask only whether an extent is a whole file and never look
// at its bounds.
const AnchorExtent kLines = LineRange{1, 1};
const AnchorExtent kWhole = WholeFile{};

struct Checked {
  ScratchRepo repo;
  std::optional<std::string> check(const std::string& path, const AnchorExtent& extent) {
    auto handle = testsupport::open_handle(repo);
    auto entries = git::index_entries(handle);
    resolver::layers::AnchoredContent content;
    TargetAttributes attributes{content.is_lfs_path(handle, path), content.is_binary_path(handle, path)};
    // An index that cannot be read becomes an empty list, so no path then counts as tracked or as
    // part of a submodule.
    auto r = validate_add_target(handle, path, extent, entries.ok() ? *entries : std::vector<git::IndexEntrySnapshot>{},
                                 attributes, content.lfs_slot());
    if (r.ok()) return std::nullopt;
    return r.error().message();
  }
};

TEST(AddTarget, IgnoredPathsAreRefusedUnlessTracked) {
  Checked c;
  c.repo.write(".gitignore", "*.log\n");
  c.repo.write("tracked.log", "t\n");
  // Git adds an ignored path only with -f. The index entry this leaves is what exempts the file,
  // though it still matches the ignore rule.
  c.repo.git({"add", "-f", "tracked.log"});
  c.repo.write("new.log", "n\n");
  EXPECT_EQ(c.check("tracked.log", kLines), std::nullopt);
  EXPECT_EQ(c.check("new.log", kWhole), "anchor path is gitignored: new.log");
}

TEST(AddTarget, LineRangesNeedTextThatIsNotALinkOrInASubmodule) {
  Checked c;
  // Both attribute files below hold plain text that the sniffers would accept, so only the
  // attribute, in either spelling, can refuse them.
  c.repo.write(".gitattributes", "*.dat binary\n*.raw binary=true\n");
  c.repo.write("a.dat", "text\n");
  c.repo.write("b.raw", "text\n");
  // The NUL sits at offset 8191, the last byte of the sniffed window.
  c.repo.write("nul-last.txt", std::string(8191, 'a') + '\0');
  // Here the NUL is at offset 8192, just past the window, and NUL is valid UTF-8, so the second
  // sniffer passes it too.
  c.repo.write("nul-after.txt", std::string(8192, 'a') + '\0');
  // In UTF-8, E9 opens a three-byte sequence and a newline cannot continue it, so this text is
  // invalid without holding a NUL.
  c.repo.write("latin1.txt", "caf\xE9\n");
  c.repo.write("ok.txt", "fine\n");
  // A name that is not UTF-8 is looked up as its own bytes, not as its text.
  c.repo.write("nul-\xE9.txt", std::string("a\0b\n", 4));
  // The link leads to acceptable text, so a refusal comes from the link itself.
  fs::create_symlink("ok.txt", c.repo.root() / "link.txt");
  // Expected message for each extent. An absent file is accepted for both, as there are no bytes
  // to judge.
  struct Case {
    std::string path;
    std::optional<std::string> lines, whole;
  } cases[] = {
      {"a.dat", "line-anchor pin rejected on binary path: a.dat", std::nullopt},
      {"b.raw", "line-anchor pin rejected on binary path: b.raw", std::nullopt},
      {"nul-last.txt", "line-anchor pin rejected on binary path: nul-last.txt", std::nullopt},
      {"nul-after.txt", std::nullopt, std::nullopt},
      {"latin1.txt", "line-anchor pin rejected on binary path: latin1.txt", std::nullopt},
      {"link.txt", "line-anchor pin rejected on symlink: link.txt", std::nullopt},
      {"nul-\xE9.txt", "line-anchor pin rejected on binary path: nul-\xEF\xBF\xBD.txt", std::nullopt},
      {"ok.txt", std::nullopt, std::nullopt},
      {"missing.txt", std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.check(k.path, kLines), k.lines) << k.path;
    EXPECT_EQ(c.check(k.path, kWhole), k.whole) << k.path;
  }
}

TEST(AddTarget, NothingIsSniffedThroughALinkedDirectory) {
  Checked c;
  testsupport::TempDir outside;
  // The explicit length keeps both NULs. Were this file read, it would be refused as binary, so
  // acceptance shows the path counted as absent.
  testsupport::write_file(outside.path() / "bin.txt", std::string("\0\0", 2));
  fs::create_directory_symlink(outside.path(), c.repo.root() / "out");
  EXPECT_EQ(c.check("out/bin.txt", kLines), std::nullopt);
}

TEST(AddTarget, SubmodulesAllowOnlyAWholeFileAnchorOnTheGitlink) {
  Checked c;
  c.repo.write("f.txt", "x\n");
  c.repo.commit_all("one");
  // Writes a gitlink entry (mode 160000) straight into the index. It needs a commit id, hence the
  // commit before it, but no submodule checkout.
  c.repo.git({"update-index", "--add", "--cacheinfo", "160000," + c.repo.head() + ",sub"});
  // Shares the prefix "sub" with the gitlink, but the next character is 'w' rather than '/', so it
  // lies outside the submodule.
  c.repo.write("subway/file", "x\n");
  EXPECT_EQ(c.check("sub", kLines), "line-anchor pin rejected inside submodule: sub");
  EXPECT_EQ(c.check("sub", kWhole), std::nullopt);
  EXPECT_EQ(c.check("sub/file", kWhole),
            "whole-file pin rejected inside submodule (only the gitlink root is allowed): sub/file");
  EXPECT_EQ(c.check("subway/file", kLines), std::nullopt);
}

TEST(AddTarget, LfsPointersNeedTheirObjectLocally) {
  Checked c;
  c.repo.git({"lfs", "install", "--local"});
  c.repo.git({"lfs", "track", "*.bin"});
  c.repo.write("big.bin", "caf\xE9\n");  // real content: accepted, not sniffed
  c.repo.commit_all("add");
  EXPECT_EQ(c.check("big.bin", kLines), std::nullopt);

  // The committed blob is the pointer, because the LFS filter replaced the content on the way in.
  // Writing it back imitates a checkout whose object was not fetched.
  std::string pointer = c.repo.git({"cat-file", "blob", "HEAD:big.bin"});
  c.repo.write("big.bin", pointer);
  EXPECT_EQ(c.check("big.bin", kLines), std::nullopt);  // its object is present
  fs::remove_all(c.repo.root() / ".git/lfs/objects");
  for (const auto& extent : {kLines, kWhole})
    EXPECT_EQ(c.check("big.bin", extent), "content unavailable for big.bin: LfsNotFetched");
}

TEST(AddTarget, ABareRepositoryIsRefused) {
  ScratchRepo bare({"--bare"});
  auto handle = git::Repository::open_at(bare.root().string());
  ASSERT_TRUE(handle.ok());
  // The missing work tree is reported before the entries, attributes or slot are used, so empty
  // ones suffice.
  resolver::layers::lfs::LfsSlot lfs;
  auto r = validate_add_target(*handle, "a", kWhole, {}, {}, lfs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "bare repo");
}

}  // namespace
}  // namespace types
