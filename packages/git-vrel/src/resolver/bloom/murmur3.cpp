/*
 * Hashes bytes to 32 bits by mixing whole 4-byte blocks into a running state, then the one to
 * three left over, then the length. The arithmetic relies on unsigned wraparound.
 */
#include "resolver/bloom/murmur3.hpp"

namespace resolver::bloom {

namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// A signed char of 0x80 would otherwise widen to 0xffffff80 and spill into the neighbouring bytes.
constexpr std::uint32_t byte_at(std::string_view s, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i]));
}

}  // namespace

std::uint32_t murmur3_32_seeded(std::string_view bytes, std::uint32_t seed) {
  constexpr std::uint32_t c1 = 0xcc9e2d51;
  constexpr std::uint32_t c2 = 0x1b873593;
  std::uint32_t h = seed;
  const std::size_t blocks = bytes.size() / 4;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t i = 4 * b;
    // Built low byte first whatever the host's byte order: "abcd" gives 0x64636261.
    std::uint32_t k = byte_at(bytes, i) | byte_at(bytes, i + 1) << 8 | byte_at(bytes, i + 2) << 16 |
                      byte_at(bytes, i + 3) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  const std::size_t tail = 4 * blocks;
  std::uint32_t k1 = 0;
  // Seven bytes leave three at tail 4, so all three cases run.
  switch (bytes.size() & 3) {
    case 3:
      k1 ^= byte_at(bytes, tail + 2) << 16;
      [[fallthrough]];
    case 2:
      k1 ^= byte_at(bytes, tail + 1) << 8;
      [[fallthrough]];
    case 1:
      k1 ^= byte_at(bytes, tail);
      k1 *= c1;
      k1 = rotl(k1, 15);
      k1 *= c2;
      h ^= k1;
  }
  h ^= static_cast<std::uint32_t>(bytes.size());
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

}  // namespace resolver::bloom
