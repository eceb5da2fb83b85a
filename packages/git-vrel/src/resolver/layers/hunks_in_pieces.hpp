#pragma once
// Hunks of content too large to be held twice. The lines both versions share
// at their start and at their end are matched (they belong to a longest
// common sequence of lines) by reading the new version in pieces against the
// old one held; only the lines between are held and diffed. A large file
// with a few lines edited then costs its old version in memory, not both
// versions and a line table of each.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "resolver/layers/diff/hunk.hpp"

namespace resolver::layers {

// Content of this size or more (either version) is never held twice: its
// hunks are taken as above, and whole-file anchors fingerprint it where it lies.
inline constexpr std::uint64_t kLargeContent = std::uint64_t{32} << 20;

// Hands a version over from its start, in pieces, each time it is called;
// false when it could not be read through.
using PieceReader = std::function<bool(const std::function<void(std::string_view)>& take)>;

// The hunks from `old_bytes` to the `new_size` bytes `read_new` hands over
// (read at most twice). None when a read fails or gives another length.
std::optional<std::vector<Hunk>> hunks_to_pieces(std::string_view old_bytes, std::uint64_t new_size,
                                                 const PieceReader& read_new);

}  // namespace resolver::layers
