#pragma once
// MurmurHash3 x86_32, the hash of Git's changed-path Bloom filters.

#include <cstdint>
#include <string_view>

namespace resolver::bloom {

// The published MurmurHash3 x86_32 of `bytes`, each byte taken as 0..255.
std::uint32_t murmur3_32_seeded(std::string_view bytes, std::uint32_t seed);

}  // namespace resolver::bloom
