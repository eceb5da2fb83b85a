#pragma once
// The records that loading, editing and reporting pass around: a loaded vrel,
// its anchors and its settings.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrel_core/extent.hpp"

namespace types {

using vrel_core::AnchorExtent;
using vrel_core::LineRange;
using vrel_core::WholeFile;

// Ordered: where several vrels are resolved together the walk uses the highest.
enum class CopyDetection : std::uint8_t { Off, SameCommit, AnyFileInCommit, AnyFileInRepo };
std::string_view copy_detection_word(CopyDetection c);

struct VrelConfig {
  CopyDetection copy_detection = CopyDetection::SameCommit;
  bool ignore_whitespace = false;
  bool follow_moves = false;
  bool operator==(const VrelConfig&) const = default;
};

struct Anchor {
  std::string anchor_sha;    // commit the anchor was taken at; empty when unknown
  std::string path;          // repository-relative, "/" separators
  std::string blob;          // hex id of the anchored blob; empty when unknown
  std::string content_hash;  // "rk64:<16 hex>" for anchors the system wrote
  AnchorExtent extent;
  bool operator==(const Anchor&) const = default;
};

struct Vrel {
  std::string name;
  std::vector<std::pair<std::string, Anchor>> anchors;  // (anchor id, anchor), file order
  std::string why;
  VrelConfig config;
  bool operator==(const Vrel&) const = default;
};

// "{vrel}:{path}:L{start}-L{end}", L0-L0 for a whole file.
std::string anchor_id(std::string_view vrel, std::string_view path, const AnchorExtent& extent);

}  // namespace types
