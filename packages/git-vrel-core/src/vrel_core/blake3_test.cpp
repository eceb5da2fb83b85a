#include "vrel_core/blake3.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace vrel_core::blake3 {
namespace {

// Bytes that are not all alike, so a chunk handled out of order shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// What the reference tool says, over the same bytes.
std::string b3sum(const std::string& bytes) {
  testsupport::RunOptions opts;
  opts.input = bytes;
  auto r = testsupport::run({"b3sum", "--no-names"}, opts);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, 64);
}

TEST(Blake3, AgreesWithB3sumWholeAndInPieces) {
  // Around the 1024-byte chunk and 64-byte block edges, and large enough for
  // the SIMD paths to take several chunks at once.
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 4097, 16 * 1024 + 1, 1 << 20};
  for (std::size_t n : sizes) {
    const std::string in = pattern(n);
    const std::string want = b3sum(in);
    EXPECT_EQ(hex(digest(in)), want) << n;
    for (std::size_t piece : {1u, 7u, 64u, 1000u, 1024u}) {
      if (piece > n && n > 0) continue;
      Hasher h;
      for (std::size_t at = 0; at < n; at += piece) h.update(std::string_view(in).substr(at, piece));
      EXPECT_EQ(hex(h.finalize()), want) << n << " in pieces of " << piece;
    }
  }
}

TEST(Blake3, KnownDigestAndForkedPrefix) {
  EXPECT_EQ(hex(digest("")), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  Hasher prefix;
  prefix.update("abc");
  Hasher fork = prefix;
  fork.update("def");
  EXPECT_EQ(prefix.finalize(), digest("abc"));  // finalizing does not consume
  EXPECT_EQ(fork.finalize(), digest("abcdef"));
  prefix.update("def");
  EXPECT_EQ(prefix.finalize(), digest("abcdef"));
}

}  // namespace
}  // namespace vrel_core::blake3
