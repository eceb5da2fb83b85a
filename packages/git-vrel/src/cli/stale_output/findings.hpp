#pragma once
// Findings: one reportable drift of one anchor in one layer. An anchor that
// drifted in several layers gives one finding per layer; the machine formats
// print them all, the human report the deepest one. The drift count, which
// decides the exit code, is taken over this list.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "resolver/engine/anchor.hpp"

namespace cli::stale_output {

using resolver::engine::anchor::AnchorLocation;
using resolver::engine::anchor::AnchorResolved;
using resolver::engine::anchor::AnchorStatus;
using resolver::engine::anchor::DriftLocus;
using resolver::engine::anchor::FuzzySuccessor;
using resolver::engine::anchor::Layer;
using resolver::engine::anchor::VrelResolved;

// An anchor of a run's results: its vrel and its place in that vrel's result.
using AnchorKey = std::pair<std::string, std::size_t>;

// The anchors `--fix` re-anchored or merged, as the results after it list
// them; empty without `--fix`. Known by place, not by id: a vrel can list one
// place twice, and only one of the two may be what the fix wrote.
using AutoFollowed = std::set<AnchorKey>;

struct Finding {
  AnchorStatus status;
  std::string vrel;
  std::string anchor_id;
  AnchorLocation anchored;
  std::vector<FuzzySuccessor> fuzzy_successors;
  std::optional<AnchorLocation> current;
  std::optional<DriftLocus> locus;
  std::optional<Layer> source;  // the layer this finding reports; none for a pure shift and the like
  // The anchor's place in its vrel's result. A vrel file can list one place
  // twice with different hashes (a hand edit, a union merge): the two share
  // an id, and only the place tells their findings apart.
  std::size_t anchor_index = 0;
  bool operator==(const Finding&) const = default;
};

// The layer as its one-byte number: 0 HEAD, 1 index, 2 work tree, 3 none.
inline std::uint8_t layer_number(std::optional<Layer> layer) {
  return layer ? static_cast<std::uint8_t>(*layer) : 3;
}

// The findings of the results, in result order and anchor order: none for a
// Fresh anchor, one per entry of `layer_sources` (only the HEAD one keeps the
// drift locus), or exactly one with the anchor's own source when it names no
// drifting layer. Each carries its anchor's place in the vrel.
std::vector<Finding> build_findings(const std::vector<VrelResolved>& results);

inline bool is_auto_followed(const Finding& f, const AutoFollowed& auto_followed) {
  return auto_followed.count(AnchorKey{f.vrel, f.anchor_index}) != 0;
}

// The findings that count as drift: not ResolvedPendingCommit, not
// ContentUnavailable when `ignore_unavailable` is on, and not re-anchored by
// `--fix`.
std::size_t drift_count(const std::vector<Finding>& findings, bool ignore_unavailable,
                        const AutoFollowed& auto_followed);

}  // namespace cli::stale_output
