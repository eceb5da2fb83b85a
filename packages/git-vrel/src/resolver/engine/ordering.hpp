#pragma once
// The order stale reports list vrels in: grouped by the files they anchor,
// and among vrels over the same files, those claiming overlapping regions
// first. Pure code over the engine's result records.

#include <string_view>
#include <vector>

#include "resolver/engine/anchor.hpp"

namespace resolver::engine {

using anchor::VrelResolved;

// Paths compared as sequences of "/"-separated components, each as bytes;
// empty components, "." after the first and a trailing "/" do not count. So
// "a/b" sorts before "a-b" although '-' < '/'. Negative, zero or positive.
int compare_paths(std::string_view a, std::string_view b);

// True when an anchor of `a` and an anchor of `b` lie on equal paths with
// overlapping extents (a whole file overlaps everything on its path). False
// when `a_key` (a's sorted anchored paths) is empty or either has no anchors.
bool vrels_share_extent_overlap(const VrelResolved& a, const VrelResolved& b, const std::vector<std::string_view>& a_key);

// Sorts by the anchored paths of each vrel (sorted, duplicates kept; a key that
// is a prefix of another comes first); for equal keys a vrel that overlaps
// another of its key comes first, then names decide, so the order does not
// depend on the order the results arrived in. Equal in all: kept as listed.
void sort_vrels_by_anchor_path(std::vector<VrelResolved>& vrels);

}  // namespace resolver::engine
