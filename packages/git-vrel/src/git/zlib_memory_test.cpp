#include "git/zlib_memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "git/objects.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Blobs small and large (past zlib's 32 KiB window), packed as deltas of
// each other and loose, read in turns: every stream after the first reuses
// memory an earlier one freed, and each read still gives its own bytes.
TEST(ZlibMemory, StreamsReuseFreedBlocksAndReadEveryBlobWhole) {
  ScratchRepo r;
  std::vector<std::string> texts;
  for (int i = 0; i < 6; ++i) {
    std::string text;
    const int lines = i % 2 == 0 ? 3 : 6000;
    for (int line = 0; line < lines; ++line) text += "line " + std::to_string(line * (i + 1)) + " of file\n";
    texts.push_back(text);
    r.write("f" + std::to_string(i) + ".txt", text);
  }
  r.commit_all("packed");
  r.git({"gc", "-q", "--aggressive"});
  texts.push_back(texts[1] + "loose tail\n");
  r.write("f6.txt", texts.back());
  r.commit_all("loose");
  auto repo = std::move(git::Repository::open_at(r.root()).value());
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < texts.size(); ++i)
    ids.push_back(trimmed(r.git({"rev-parse", "HEAD:f" + std::to_string(i) + ".txt"})));

  const std::uint64_t before = git::zlib_blocks_reused();
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto got = git::blob_data(repo, ids[i]);
      ASSERT_TRUE(got.ok()) << got.error().chain();
      EXPECT_EQ(*got, texts[i]) << "f" << i;
    }
  }
  EXPECT_GE(git::zlib_blocks_reused() - before, ids.size());

  // Another thread keeps blocks of its own.
  std::thread other([&] {
    auto handle = std::move(git::Repository::open_at(r.root()).value());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(git::blob_data(handle, ids[i]).value(), texts[i]);
  });
  other.join();
}

}  // namespace
