#pragma once
// Three-way merge of vrel files: a union of the two sides' anchors keyed by
// position (path, start line, end line), plus a three-way merge of the why.
// No anchor that either side holds is dropped unless both hold it with
// different hashes and no source settles which is right.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrel_core/vrel_file.hpp"

namespace vrel_core::vrel_file {

// The text an anchored file has now (borrowed).
struct Source {
  std::string_view path;
  std::string_view content;
};

// An anchor the two sides disagree on. The why conflict is the one with an
// empty path, lines 0 and 0 and two empty records.
struct UnresolvedAnchor {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  AnchorRecord ours;
  AnchorRecord theirs;

  bool is_why_conflict() const { return path.empty() && start == 0 && end == 0; }
  bool operator==(const UnresolvedAnchor&) const = default;
};

struct VrelMergeResult {
  VrelFile merged;
  std::vector<UnresolvedAnchor> conflicts;  // sorted by position; a why conflict last
};

// Never fails; the base (null when there is none) takes part only in the
// merge of the why.
VrelMergeResult merge_vrel_files(const VrelFile* base, const VrelFile& ours, const VrelFile& theirs,
                                 std::span<const Source> sources);
// The same, taking the records of the two sides instead of copying them.
VrelMergeResult merge_vrel_files(const VrelFile* base, VrelFile&& ours, VrelFile&& theirs,
                                 std::span<const Source> sources);

// The record with the same path and lines and the rk64 fingerprint of its
// extent over `content`.
AnchorRecord rehash(const AnchorRecord& record, std::string_view content);

}  // namespace vrel_core::vrel_file
