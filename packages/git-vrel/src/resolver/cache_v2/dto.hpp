#pragma once
// The stored form of resolution results: the payload bytes of the result
// cache's rows. Every payload starts with a format version byte; integers are
// little-endian, texts and sequences carry a 64-bit length, enumerations a
// 32-bit variant index, optional values a 0/1 tag. Decoders never read past
// their input: anything that is not a whole record of this format version, or
// that does not convert back, is none (a cache miss), never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/engine/anchor.hpp"
#include "vrel_core/result.hpp"

namespace resolver::cache_v2::dto {

using engine::anchor::AnchorResolved;
using engine::anchor::VrelResolved;
using engine::anchor::WholeResult;

inline constexpr std::uint8_t FORMAT_VERSION = 1;

// One anchor's row, with what its vrel needs to be rebuilt from rows alone
// (the committed baseline's and the dirty overlay's rows alike).
struct RowPayload {
  std::uint8_t format_version = FORMAT_VERSION;
  std::string vrel_name;
  std::string vrel_message;
  bool follow_moves = false;
  std::uint32_t vrel_order = 0;  // the vrel's position in the stored list
  AnchorResolved anchor;
  bool operator==(const RowPayload&) const = default;
};

// Verdict counts over every anchor of a baseline.
struct BaselineCounts {
  std::uint64_t anchors_fresh = 0;           // Fresh and ResolvedPendingCommit
  std::uint64_t anchors_moved = 0;
  std::uint64_t anchors_changed = 0;
  std::uint64_t anchors_deleted = 0;
  std::uint64_t anchors_merge_conflict = 0;
  std::uint64_t anchors_unavailable = 0;     // Submodule and ContentUnavailable
  bool operator==(const BaselineCounts&) const = default;
};

BaselineCounts count_anchors(const std::vector<VrelResolved>& vrels);

// Encoding fails only for a text that is not valid UTF-8 (a path Git allows
// but a stored text cannot carry); the message names it.
using Encoded = vrel_core::Result<std::string, std::string>;

Encoded encode_row(const RowPayload& row);
std::string encode_baseline_summary(const BaselineCounts& counts);
Encoded encode_whole_result(const WholeResult& whole);
// An overlay's summary: the vrels it covers, and the warnings the layers
// gave the run that computed it (a run answered from it prints them).
struct OverlaySummary {
  std::vector<std::string> affected_vrels;
  std::vector<std::string> warnings;
  bool operator==(const OverlaySummary&) const = default;
};
Encoded encode_overlay_summary(const OverlaySummary& summary);

std::optional<RowPayload> decode_row(std::string_view bytes);
std::optional<BaselineCounts> decode_baseline_summary(std::string_view bytes);
std::optional<WholeResult> decode_whole_result(std::string_view bytes);
std::optional<OverlaySummary> decode_overlay_summary(std::string_view bytes);
// Whether an encoded whole result lists no vrel, told from its first bytes:
// the totals after them (one per vrel file) need not be read for that.
bool whole_result_lists_no_vrels(std::string_view bytes);

// A similarity in units of 1/10000, halves away from zero, clamped to the
// u32 range (negative and NaN give 0).
std::uint32_t confidence_bps(double similarity);

}  // namespace resolver::cache_v2::dto
