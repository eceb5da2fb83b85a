#pragma once
// SHA-256, for the object ids of Git LFS pointers ("oid sha256:<64 hex>").

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrel_core::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::string_view bytes);
// 64 lowercase hex digits.
std::string hex_digest(std::string_view bytes);

// The same over bytes handed over in pieces, never held whole.
class Hasher {
 public:
  void update(std::string_view bytes);
  Digest finish();
  std::string hex_finish();

 private:
  std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  std::size_t buffered_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace vrel_core::sha256
