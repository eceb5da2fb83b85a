#include "vrel_core/sha256.hpp"

#include <gtest/gtest.h>

namespace vrel_core::sha256 {
namespace {

TEST(Sha256, MatchesKnownDigestsAcrossBlockBoundaries) {
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first padding block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_digest(c.in), c.hex) << c.in.size();
    // Handed over in pieces that straddle the blocks every way.
    for (std::size_t piece : {1, 7, 63, 64, 65, 1000}) {
      Hasher h;
      for (std::size_t at = 0; at < c.in.size(); at += piece) h.update(std::string_view(c.in).substr(at, piece));
      EXPECT_EQ(h.hex_finish(), c.hex) << c.in.size() << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace vrel_core::sha256
