#include "sys/spill.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace sys {
namespace {

TEST(SpillFile, KeepsWhatIsWrittenAndHandsItBackInPiecesAsOftenAsAsked) {
  testsupport::TempDir dir;
  // A directory that cannot hold it is passed over for the next.
  SpillFile spill = SpillFile::create({(dir.path() / "missing").string(), dir.path().string()});
  ASSERT_TRUE(spill.ok());
  std::string written;
  for (int i = 0; i < 3; ++i) {
    const std::string piece((std::size_t{1} << 20) + 1, static_cast<char>('a' + i));
    spill.append(piece);
    written += piece;
  }
  EXPECT_EQ(spill.size(), written.size());
  // It has no name: nothing is left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  for (int round = 0; round < 2; ++round) {
    std::string read;
    std::size_t pieces = 0;
    EXPECT_TRUE(spill.read([&](std::string_view piece) {
      read += piece;
      ++pieces;
    }));
    EXPECT_EQ(read, written);
    EXPECT_GT(pieces, 1u);
  }
}

TEST(SpillFile, WithoutAPlaceToLiveItHoldsNothing) {
  SpillFile spill = SpillFile::create({"/nonexistent/dir"});
  EXPECT_FALSE(spill.ok());
  spill.append("abc");
  EXPECT_EQ(spill.size(), 0u);
  EXPECT_FALSE(spill.read([](std::string_view) {}));
}

}  // namespace
}  // namespace sys
