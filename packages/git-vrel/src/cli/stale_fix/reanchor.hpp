#pragma once
// Re-anchoring: an anchor whose text moved, or changed only in white space,
// is rewritten to where its text is now, with the hash of that text. And the
// anchors that may then merge with their neighbours.

#include <set>
#include <string>
#include <vector>

#include "cli/stale_fix/coalesce.hpp"
#include "cli/stale_fix/layer_hash.hpp"
#include "resolver/engine/anchor.hpp"
#include "vrel_core/vrel_file.hpp"
#include "vrel_root.hpp"

namespace cli::stale_fix {

using resolver::engine::anchor::AnchorResolved;
using resolver::engine::anchor::VrelResolved;

// Moved with no near matches or with a best one at or above the threshold,
// or Changed only in white space; in both cases with a current location and
// at least one drifting layer (a pure shift names none and is left alone).
bool is_reanchor_eligible(const AnchorResolved& anchor, double fuzzy_threshold);

// What re-anchoring did to one vrel's records.
struct Reanchored {
  std::size_t count = 0;  // records rewritten
  // Per record: one of an anchor that drifted and was left as it was. Its
  // place may now hold a re-anchored neighbour too; it never merges with it.
  std::vector<bool> pinned;
};

// Rewrites the record of every eligible anchor of `vrel` to its current path
// and range with the hash of that text in the hasher's layer; a move within
// the same file keeps its hash. Each anchor takes the first record at its
// anchored place that no anchor before it took, so each record is rewritten
// at most once. A new location that could not be written back as an anchor
// (a path inside the vrel root, not UTF-8, or not spelled as one) leaves the
// anchor alone. The ids of the anchors rewritten go into `auto_followed`,
// their ids and hashes at their new places into `written`.
Reanchored reanchor_records(std::vector<vrel_core::vrel_file::AnchorRecord>& records, const VrelResolved& vrel,
                            double fuzzy_threshold, const vrel_root::VrelRoot& root, LayerHasher& hasher,
                            std::set<std::string>& auto_followed,
                            std::set<std::pair<std::string, std::string>>& written);

// The positions that may merge: every Fresh anchor where it was anchored, and
// every anchor just re-anchored from a work-tree drift where it is now.
MergeCandidates merge_candidates(const VrelResolved& vrel, const std::set<std::string>& auto_followed);

}  // namespace cli::stale_fix
