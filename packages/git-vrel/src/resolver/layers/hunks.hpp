#pragma once
// Hunks between two versions of a text, and carrying a line range through them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/layers/diff/hunk.hpp"
#include "types/error.hpp"

namespace git {
class Repository;
}

namespace resolver::layers {

// Histogram line diff of two texts; for large content (see
// `hunks_to_pieces`) of the lines between those both share at their start
// and end. Never fails.
std::vector<Hunk> compute_hunks_from_bytes(std::string_view old_bytes, std::string_view new_bytes);

// Histogram line diff of the whole of both texts, whatever their size.
std::vector<Hunk> histogram_hunks(std::string_view old_bytes, std::string_view new_bytes);

// Hunks between two blobs (hex ids); an unreadable blob counts as empty.
// Large content holds the old blob only, where the new one can be read in
// pieces.
std::vector<Hunk> compute_blob_hunks(const git::Repository& repo, const std::string& old_blob,
                                     const std::string& new_blob);
// The same, telling a blob that finds no room in memory: Io ENOMEM.
Result<std::vector<Hunk>> blob_hunks(const git::Repository& repo, const std::string& old_blob,
                                     const std::string& new_blob);

// Carries an inclusive 1-based range through `hunks`; every hunk is compared
// with the range in the old coordinates.
std::pair<std::uint32_t, std::uint32_t> apply_hunks_to_range(const std::vector<Hunk>& hunks, std::uint32_t start,
                                                            std::uint32_t end);

// The per-hunk steps of apply_hunks_to_range over signed numbers, without its
// final clamp: for carrying a range through several hunk lists in turn and
// clamping once at the end.
std::pair<std::int64_t, std::int64_t> carry_range_unclamped(std::span<const Hunk> hunks, std::int64_t start,
                                                            std::int64_t end);
// The final clamp: start at least 1, end at least start, both within 32 bits.
std::pair<std::uint32_t, std::uint32_t> clamp_carried_range(std::int64_t start, std::int64_t end);

}  // namespace resolver::layers
