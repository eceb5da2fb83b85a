#pragma once
// Finding every place in a set of texts whose fingerprint equals a recorded
// one: how moved text is relocated.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrel_core/extent.hpp"
#include "vrel_core/line_index.hpp"

namespace vrel_core::fingerprint {

// A place found by a scan: 1-based inclusive lines, both 0 for a whole file.
struct Location {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Location&) const = default;
};

struct IndexedText {
  std::string_view path;
  const LineIndex* index;
};

struct NamedText {
  std::string_view path;
  std::string_view bytes;
};

// Every window of the extent's height (or, for a whole file, every text) whose
// fingerprint is `target`, in file order and then by first line. With `near`,
// all hits are ordered stably by |start - near|, then by start.
std::vector<Location> scan_indexed_rk64(std::span<const IndexedText> files, std::uint64_t target,
                                        const AnchorExtent& extent, std::optional<std::uint32_t> near);

// The same over raw texts: each gets a line index, in order. A text too large
// to index (4 GiB or more) has no line windows and is skipped for ranges.
std::vector<Location> scan_for_content_hash_rk64(std::span<const NamedText> files, std::uint64_t target,
                                                 const AnchorExtent& extent, std::optional<std::uint32_t> near);

}  // namespace vrel_core::fingerprint
