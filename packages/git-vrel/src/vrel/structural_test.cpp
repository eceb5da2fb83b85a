/*
 * Runs delete, rename and root setup against real scratch repositories and checks both the
 * returned error text and what is left on disk. Each case writes vrel files, opens the repository,
 * calls one operation, then reads the tree back. The failure cases lower the process's file size
 * limit so that a write breaks off partway. Directory listings are compared whole, so a forgotten
 * lock or set-aside file fails a test too.
 */
#include "vrel/structural.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;

// Already in canonical form (LF line ends, one blank line), so a rename must reproduce it byte for
// byte. Its 46 bytes are well over the 8-byte limit used below.
const std::string kText = "src/a.rs#L1-L2 rk64:0123456789abcdef\n\nthe why\n";

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

TEST(VrelStructural, Delete) {
  ScratchRepo r;
  r.write(".vrel/team/billing", kText);
  r.write(".vrel/team/other", kText);
  r.write(".vrel/committed", kText);
  r.commit_all("c");
  // Gone from the work tree but still in the index and HEAD: delete goes by the work tree alone
  // and must answer "not found".
  fs::remove(r.root() / ".vrel/committed");
  auto repo = open(r);
  ASSERT_TRUE(vrel::structural::delete_vrel_in(repo, "team/billing", ".vrel").ok());
  EXPECT_FALSE(r.exists(".vrel/team/billing"));
  EXPECT_TRUE(r.exists(".vrel/team/other"));
  EXPECT_EQ(vrel::structural::delete_vrel_in(repo, "committed", ".vrel").error().chain(), "vrel not found: committed");
  // No such file exists either, so this also pins the order: the name is judged before the lookup.
  EXPECT_EQ(vrel::structural::delete_vrel_in(repo, "stale", ".vrel").error().chain(), "reserved vrel name: stale");
}

TEST(VrelStructural, RenameRewritesCanonicallyAndCreatesDirectories) {
  ScratchRepo r;
  // CRLF line ends here must come out as the LF text of kText under the new name.
  r.write(".vrel/a", "src/a.rs#L1-L2 rk64:0123456789abcdef\r\n\r\nthe why\r\n");
  r.write(".vrel/b", kText);
  auto repo = open(r);
  ASSERT_TRUE(vrel::structural::rename_vrel_in(repo, "a", "deep/er/a", ".vrel").ok());
  EXPECT_FALSE(r.exists(".vrel/a"));
  EXPECT_EQ(r.read(".vrel/deep/er/a"), kText);
  EXPECT_EQ(r.read(".vrel/.gitattributes"), "* text eol=lf\n");
  EXPECT_EQ(vrel::structural::rename_vrel_in(repo, "b", "deep/er/a", ".vrel").error().chain(),
            "vrel already exists: deep/er/a");
  // Renaming a vrel to itself is refused like any taken target, not treated as a no-op.
  EXPECT_EQ(vrel::structural::rename_vrel_in(repo, "b", "b", ".vrel").error().chain(), "vrel already exists: b");
  EXPECT_EQ(vrel::structural::rename_vrel_in(repo, "Bad", "x_y", ".vrel").error().kind(), types::ErrorKind::InvalidName);
  EXPECT_EQ(vrel::structural::rename_vrel_in(repo, "nope", "x", ".vrel").error().chain(), "vrel not found: nope");
  EXPECT_EQ(r.read(".vrel/b"), kText);
}

TEST(VrelStructural, NestedRenames) {
  ScratchRepo r;
  r.write(".vrel/billing", kText);
  auto repo = open(r);
  // The path `billing` has to turn from a file into a directory while its content survives.
  ASSERT_TRUE(vrel::structural::rename_vrel_in(repo, "billing", "billing/payments", ".vrel").ok());
  EXPECT_TRUE(fs::is_directory(r.root() / ".vrel/billing"));
  EXPECT_EQ(r.read(".vrel/billing/payments"), kText);
  // Back again fails: `billing` is the directory that holds the old file.
  auto back = vrel::structural::rename_vrel_in(repo, "billing/payments", "billing", ".vrel");
  ASSERT_FALSE(back.ok());
  // rfind from position 0 is a prefix test; the tail is the system's own error text and is left
  // open.
  EXPECT_EQ(back.error().chain().rfind("git: write `" + (r.root() / ".vrel/billing").string() + "`: ", 0), 0u);
  EXPECT_EQ(r.read(".vrel/billing/payments"), kText);
  // Nothing is left beside the files.
  std::vector<std::string> left;
  // The iterator yields hidden entries too, in no fixed order, hence the sort.
  for (auto& e : fs::recursive_directory_iterator(r.root() / ".vrel")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".gitattributes", "billing", "payments"}));
}

// While it is alive, files of this process cannot grow beyond `bytes`.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ kills the process; ignored, the write fails with EFBIG instead. It is set
    // before the limit drops.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    // Only the soft limit moves: an unprivileged process could not raise a lowered hard limit
    // again.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the old handler is never active while the low limit holds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(VrelStructural, FailedWriteLeavesTheOldFile) {
  ScratchRepo r;
  r.write(".vrel/billing", kText);
  r.write(".vrel/plain", kText);
  // Written beforehand because the 14-byte attributes file would not fit in 8 bytes either; an
  // exact one is left alone, so the failure comes from the vrel file.
  r.write(".vrel/.gitattributes", "* text eol=lf\n");
  auto repo = open(r);
  {
    Result<void> res;
    {
      // The inner scope lifts the limit before the assertions, which may themselves write output.
      FileSizeLimit limit(8);
      res = vrel::structural::rename_vrel_in(repo, "billing", "billing/payments", ".vrel");
    }
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().chain().rfind("git: write `", 0), 0u) << res.error().chain();
    EXPECT_EQ(r.read(".vrel/billing"), kText);
    EXPECT_FALSE(r.exists(".vrel/billing/payments"));
  }
  {
    // A plain rename moves the file itself: nothing is written.
    FileSizeLimit limit(8);
    ASSERT_TRUE(vrel::structural::rename_vrel_in(repo, "plain", "elsewhere", ".vrel").ok());
  }
  EXPECT_EQ(r.read(".vrel/elsewhere"), kText);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(r.root() / ".vrel")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".gitattributes", "billing", "elsewhere"}));
}

TEST(VrelStructural, RootAttributesFile) {
  ScratchRepo r;
  testsupport::TempDir outside;
  std::string work = r.root().string();
  ASSERT_TRUE(vrel::structural::ensure_vrel_dir(work, "docs/vrels").ok());
  EXPECT_EQ(r.read("docs/vrels/.gitattributes"), "* text eol=lf\n");

  // One byte short, the final line feed: near matches are rewritten.
  r.write(".vrel/.gitattributes", "* text eol=lf");
  ASSERT_TRUE(vrel::structural::ensure_vrel_dir(work, ".vrel").ok());
  EXPECT_EQ(r.read(".vrel/.gitattributes"), "* text eol=lf\n");

  // An exact file keeps its modification time.
  fs::path attrs = r.root() / ".vrel/.gitattributes";
  // An hour back, so that a rewrite shows even where file times are coarse.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(attrs, old_time);
  ASSERT_TRUE(vrel::structural::ensure_vrel_dir(work, ".vrel").ok());
  EXPECT_EQ(fs::last_write_time(attrs), old_time);

  // A symbolic link in its place is replaced, never written through.
  testsupport::write_file(outside.path() / "target", "keep\n");
  // create_symlink fails on an existing path.
  fs::remove(attrs);
  fs::create_symlink(outside.path() / "target", attrs);
  ASSERT_TRUE(vrel::structural::ensure_vrel_dir(work, ".vrel").ok());
  EXPECT_FALSE(fs::is_symlink(attrs));
  EXPECT_EQ(testsupport::read_file(outside.path() / "target"), "keep\n");

  // A root below a symbolic link is refused.
  fs::create_symlink(outside.path(), r.root() / "linked");
  EXPECT_FALSE(vrel::structural::ensure_vrel_dir(work, "linked/vrels").ok());
  // The refusal must come before any directory is made through the link.
  EXPECT_FALSE(fs::exists(outside.path() / "vrels"));
}

}  // namespace
