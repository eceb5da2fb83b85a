#include "sys/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "sys/error.hpp"

namespace sys {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Runs `open` and reports whether it came back within a few seconds. If it
// hangs on the FIFO, a writer is opened to let it go, so the test ends.
template <class F>
bool returns_promptly(const std::string& fifo, F open) {
  std::packaged_task<void()> task(open);
  auto done = task.get_future();
  std::thread t(std::move(task));
  bool prompt = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!prompt) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  t.join();
  return prompt;
}

TEST(OpenRegular, OnlyRegularFilesAreOpenedAndErrorsNameThePath) {
  TempDir dir;
  const std::string root = dir.path().string();
  testsupport::write_file(dir.path() / "file", "bytes");
  fs::create_directory(dir.path() / "dir");
  fs::create_symlink("file", dir.path() / "link");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0666), 0);
  struct Case {
    std::string path;
    Follow follow;
    std::string want;  // the content, or the error
  };
  const Case cases[] = {
      {root + "/file", Follow::Yes, "bytes"},
      {root + "/link", Follow::Yes, "bytes"},
      {root + "/link", Follow::No, "open `" + root + "/link`: Too many levels of symbolic links"},
      {root + "/dir", Follow::Yes, "open `" + root + "/dir`: Is a directory"},
      {root + "/missing", Follow::Yes, "open `" + root + "/missing`: No such file or directory"},
      {root + "/fifo", Follow::Yes, "open `" + root + "/fifo`: not a regular file"},
      {"/dev/null", Follow::Yes, "open `/dev/null`: not a regular file"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = std::string();
    ASSERT_TRUE(returns_promptly(root + "/fifo", [&] { got = read_file(c.path, c.follow); })) << c.path;
    EXPECT_EQ(got.ok() ? *got : got.error().chain(), c.want) << c.path;
  }
  EXPECT_TRUE(is_not_found(read_file(root + "/missing").error()));
  EXPECT_FALSE(is_not_found(read_file(root + "/dir").error()));
}

// The shortcut reads a plain file and leaves everything else to the careful
// way: a link at the end or on the way, a directory, a FIFO (never waited
// on), a device, a missing file.
TEST(ReadRegularWithoutLinks, ReadsOnlyAFilePlainlyThere) {
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  testsupport::write_file(root + "/file", "bytes");
  fs::create_directory(root + "/dir");
  testsupport::write_file(root + "/dir/inner", "inner");
  fs::create_symlink("file", root + "/link");
  fs::create_directory_symlink("dir", root + "/dirlink");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0666), 0);
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {root + "/file", "bytes"},      {root + "/dir/inner", "inner"}, {root + "/link", std::nullopt},
      {root + "/dirlink/inner", std::nullopt}, {root + "/dir", std::nullopt},   {root + "/fifo", std::nullopt},
      {"/dev/null", std::nullopt},    {root + "/missing", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got;
    ASSERT_TRUE(returns_promptly(root + "/fifo", [&] { got = read_regular_without_links(c.path); })) << c.path;
    EXPECT_EQ(got, c.want) << c.path;
  }
}

// Below a directory held open the shortcut takes what it takes from the
// whole path, and nothing that would leave the directory. The directory is
// held only when reached without a link.
TEST(ReadRegularWithoutLinks, BelowAHeldDirectory) {
  TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  testsupport::write_file(root + "/top/file", "bytes");
  testsupport::write_file(root + "/top/dir/inner", "inner");
  testsupport::write_file(root + "/outside", "outside");
  fs::create_symlink("file", root + "/top/link");
  fs::create_directory_symlink("dir", root + "/top/dirlink");
  fs::create_directory_symlink("top", root + "/toplink");
  ASSERT_EQ(::mkfifo((root + "/top/fifo").c_str(), 0666), 0);
  EXPECT_FALSE(open_dir_without_links(root + "/toplink"));
  EXPECT_FALSE(open_dir_without_links(root + "/top/file"));
  EXPECT_FALSE(open_dir_without_links(root + "/missing"));
  EXPECT_TRUE(open_dir_without_links(root + "/top/dir"));
  const Fd top = open_dir_without_links(root + "/top");
  ASSERT_TRUE(top);
  struct Case {
    std::string rel;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"file", "bytes"},           {"dir/inner", "inner"},         {"link", std::nullopt},
      {"dirlink/inner", std::nullopt}, {"dir", std::nullopt},      {"fifo", std::nullopt},
      {"missing", std::nullopt},   {"../outside", std::nullopt},   {root + "/outside", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got;
    ASSERT_TRUE(returns_promptly(root + "/top/fifo", [&] { got = read_regular_beneath(top, c.rel.c_str()); }))
        << c.rel;
    EXPECT_EQ(got, c.want) << c.rel;
  }
  EXPECT_EQ(read_regular_beneath(Fd(), "file"), std::nullopt);
}

TEST(OpenRegular, SizeCheckOfAnOpenFile) {
  TempDir dir;
  testsupport::write_file(dir.path() / "f", "1234");
  auto file = open_regular((dir.path() / "f").string());
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->size, 4u);
  EXPECT_TRUE(is_regular_of_size(file->fd, 4));
  EXPECT_FALSE(is_regular_of_size(file->fd, 5));
  EXPECT_FALSE(is_regular_of_size(Fd(), 0));
}

// A read that returns less than was asked for is not the end of the file:
// reads of 2 GiB or more come back split. A pipe shows the same short reads.
TEST(ReadToEnd, KeepsReadingAfterShortReads) {
  struct Case {
    std::size_t expected;  // the size fstat gave: all of it, or less (the file grew)
    std::string want;
  };
  for (const Case& c : {Case{6, "abcdef"}, Case{2, "abcdef"}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(::write(fds[1], "def", 3), 3);
      ::close(fds[1]);
    });
    std::string got = "old";
    EXPECT_EQ(read_to_end(fds[0], c.expected, got), 0);
    late.join();
    ::close(fds[0]);
    EXPECT_EQ(got, c.want) << c.expected;
  }
}

TEST(ReadToEnd, AFailedReadEmptiesTheBuffer) {
  std::string got = "old";
  EXPECT_EQ(read_to_end(-1, 4, got), EBADF);
  EXPECT_EQ(got, "");
}

TEST(WriteAll, WritesEverythingThroughAPipeThatTakesLittleAtATime) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string big(4 << 20, 'x');
  std::string got;
  std::thread reader([&] { EXPECT_EQ(read_to_end(fds[0], big.size(), got), 0); });
  EXPECT_EQ(write_all(fds[1], big), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(write_all(-1, "x"), EBADF);
}

}  // namespace
}  // namespace sys
