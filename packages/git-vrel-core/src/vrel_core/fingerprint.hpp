#pragma once
// The rk64 content fingerprint: a 64-bit polynomial hash of bytes, taken over
// a whole file as it is, or over a line range in its canonical form (lines
// joined by LF, CR before LF dropped, invalid UTF-8 as U+FFFD).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vrel_core/extent.hpp"

namespace vrel_core::fingerprint {

// h = h * B + byte + 1 for every byte, modulo 2^64.
inline constexpr std::uint64_t RK64_BASE = 0x100000001B3ULL;

// Continues a fingerprint `h` over more bytes: rk64(a + b) == rk64_extend(rk64(a), b).
std::uint64_t rk64_extend(std::uint64_t h, std::string_view bytes);
inline std::uint64_t rk64(std::string_view bytes) { return rk64_extend(0, bytes); }

// base^n modulo 2^64.
std::uint64_t power_mod_2_64(std::uint64_t base, std::uint64_t n);
// B^n modulo 2^64.
inline std::uint64_t rk64_power(std::uint64_t n) { return power_mod_2_64(RK64_BASE, n); }

// Exactly 16 lowercase hex digits, zero-padded.
std::string rk64_to_hex(std::uint64_t value);
// The value of exactly 16 characters of [0-9a-f]; anything else gives nothing.
std::optional<std::uint64_t> rk64_from_hex(std::string_view text);

// Canonical form of the line contents in bytes [from, to) of `buffer` (from at
// a line start, to at the end of a line's content): CR before every LF
// dropped, also a CR at `to` when buffer[to] is the line's LF, and invalid
// UTF-8 replaced.
std::string canonical_range_bytes(std::string_view buffer, std::size_t from, std::size_t to);

// Canonical text of lines start..end (1-based, end clamped to the last line);
// empty when start is 0, start > end or start is past the last line.
std::string canonical_join_bytes(std::string_view buffer, std::uint32_t start, std::uint32_t end);

// Fingerprint of lines start..end whose content spans bytes [from, to): the
// raw bytes when they already are canonical, else their canonical form.
std::uint64_t canonical_region(std::string_view buffer, std::size_t from, std::size_t to, std::uint32_t start,
                               std::uint32_t end);

// Fingerprint of an extent: raw bytes for a whole file; the canonical form of
// the (clamped) lines for a range; 0 for a range starting at 0, ending before
// it starts, or starting past the last line.
std::uint64_t cheap_fingerprint_with_extent(std::string_view buffer, const AnchorExtent& extent);

}  // namespace vrel_core::fingerprint
