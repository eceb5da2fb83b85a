#include "resolver/layers/worktree_files.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace resolver::layers {
namespace {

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

}  // namespace
}  // namespace resolver::layers
