#include "sys/lock.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "sys/fd.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(FileLock, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir, outside;
  const std::string root = dir.path().string();
  ASSERT_EQ(::mkfifo((root + "/fifo.lock").c_str(), 0666), 0);
  fs::create_symlink(outside.path() / "planted", dir.path() / "link.lock");
  fs::create_directory(dir.path() / "dir.lock");
  // The FIFO has no reader: without a non-blocking open this would hang.
  EXPECT_EQ(lock_file(root + "/fifo.lock").error().chain(),
            "failed to create lock file `" + root + "/fifo.lock`: not a regular file");
  EXPECT_EQ(lock_file(root + "/link.lock").error().chain(),
            "failed to create lock file `" + root + "/link.lock`: Too many levels of symbolic links");
  EXPECT_EQ(lock_file(root + "/dir.lock").error().chain(),
            "failed to create lock file `" + root + "/dir.lock`: Is a directory");
  // A FIFO that a process reads opens at once; it is still no lock file.
  sys::Fd reader(::open((root + "/fifo.lock").c_str(), O_RDONLY | O_NONBLOCK));
  EXPECT_EQ(lock_file(root + "/fifo.lock").error().chain(),
            "failed to create lock file `" + root + "/fifo.lock`: not a regular file");
  EXPECT_FALSE(fs::exists(outside.path() / "planted"));
}

TEST(FileLock, AbandonedFilesGoAndHeldOnesStay) {
  TempDir dir;
  const std::string held_path = (dir.path() / ".a.lock").string();
  const std::string dead_path = (dir.path() / ".b.lock").string();
  const std::string young_path = (dir.path() / ".c.lock").string();
  testsupport::write_file(dead_path, "");  // a lock whose holder died
  auto held = lock_file(held_path);
  ASSERT_TRUE(held.ok());
  timespec later = file_clock_now(dir.path().string());
  later.tv_sec += 1;
  EXPECT_FALSE(remove_if_abandoned(held_path, later));
  EXPECT_TRUE(fs::exists(held_path));
  EXPECT_TRUE(remove_if_abandoned(dead_path, later));
  EXPECT_FALSE(fs::exists(dead_path));
  EXPECT_FALSE(remove_if_abandoned(dead_path, later));
  // Made or changed since the moment given: a writer may be about to lock it.
  timespec before = file_clock_now(dir.path().string());
  before.tv_sec -= 1;
  testsupport::write_file(young_path, "");
  EXPECT_FALSE(remove_if_abandoned(young_path, before));
  EXPECT_TRUE(fs::exists(young_path));
}

// A file changed just before the clock is read never carries a later time
// (within one tick of a coarse file clock it may carry the same), and one
// changed just after never carries an earlier one, even where the kernel
// stamps files that were looked at from a finer clock than the coarse one.
TEST(FileLock, TheFileClockOrdersChangesAroundIt) {
  TempDir dir;
  const std::string root = dir.path().string();
  const std::string path = root + "/.x.lock";
  auto earlier = [](const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  };
  struct stat st;
  for (int round = 0; round < 200; ++round) {
    testsupport::write_file(path, "a");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);  // asks for a fine-grained stamp next
    testsupport::write_file(path, "b");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const timespec now = file_clock_now(root);
    EXPECT_FALSE(earlier(now, st.st_mtim) || earlier(now, st.st_ctim)) << "round " << round;
    testsupport::write_file(path, "c");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_FALSE(earlier(st.st_mtim, now) || earlier(st.st_ctim, now)) << "round " << round;
  }
}

// A waiter on a lock file that is swept away (or released and removed) takes
// the lock again on a fresh file, so it never shares the lock with a newcomer.
TEST(FileLock, AWaiterStartsOverWhenItsFileWasRemoved) {
  TempDir dir;
  const std::string path = (dir.path() / ".v.lock").string();
  std::optional<FileLock> first(std::move(lock_file(path).value()));
  std::atomic<bool> waiter_held{false};
  std::thread waiter([&] {
    auto l = lock_file(path);
    waiter_held = l.ok();
    if (l.ok()) {
      // The file it holds is the one at the path.
      struct stat a, b;
      EXPECT_EQ(::stat(path.c_str(), &a), 0);
      EXPECT_EQ(::stat(l->path().c_str(), &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiter_held);
  first.reset();
  waiter.join();
  EXPECT_TRUE(waiter_held);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace sys
