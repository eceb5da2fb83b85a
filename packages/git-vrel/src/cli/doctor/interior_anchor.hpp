#pragma once
// Anchors that point inside the vrel root: a vrel anchors code or prose, never
// a vrel file. Finds them among loaded vrels and words one report per anchor.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vrel/path_index.hpp"

namespace cli::interior_anchor {

struct InteriorAnchorViolation {
  std::string vrel;     // the vrel name
  std::string address;  // "path", or "path#L{start}-L{end}"
  std::string reason;   // why the path may not be anchored

  // Eight lines naming the vrel file, the anchor, the root, the reason and the
  // fix; no line end after the last.
  std::string report_block(std::string_view root) const;
};

// By vrel in the given order, then by anchor in file order.
std::vector<InteriorAnchorViolation> scan_interior_anchors_in(std::string_view root, const vrel::LoadedVrels& vrels);

// Whether any anchor of the vrels in scope is interior. No name set means every
// vrel is in scope; an empty set means none is.
bool scope_has_interior_anchor_in(std::string_view root, const vrel::LoadedVrels& vrels,
                                  const std::optional<std::set<std::string>>& names);

}  // namespace cli::interior_anchor
