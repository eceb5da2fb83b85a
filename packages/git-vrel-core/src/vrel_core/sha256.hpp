#pragma once
// SHA-256, for the object ids of Git LFS pointers ("oid sha256:<64 hex>").

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrel_core::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest digest(std::string_view bytes);
// 64 lowercase hex digits.
std::string hex_digest(std::string_view bytes);

}  // namespace vrel_core::sha256
