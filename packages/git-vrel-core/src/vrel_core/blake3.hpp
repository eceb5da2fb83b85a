#pragma once
// BLAKE3 (plain, unkeyed, 32-byte output) over the official C implementation:
// the digest behind every cache key and cached content identity.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrel_core::blake3 {

using Digest = std::array<std::uint8_t, 32>;

// An incremental hasher: feeding the input in pieces gives the digest of the
// whole. Copyable, so a common prefix can be hashed once and forked.
class Hasher {
 public:
  Hasher();
  Hasher& update(std::string_view bytes);
  Hasher& update(const void* data, std::size_t size);
  // The digest of everything fed so far; the hasher can go on being fed.
  Digest finalize() const;

 private:
  // Room for the C library's hasher state, which stays out of this header.
  alignas(8) unsigned char state_[1912];
};

Digest digest(std::string_view bytes);
// 64 lowercase hex digits, two per byte, most significant nibble first.
std::string hex(const Digest& digest);

}  // namespace vrel_core::blake3
