#pragma once
// Which layers moved an anchor away from its recorded content: the work tree
// against the index, the index against HEAD, HEAD against the record. Each
// layer is compared only with the layer directly below it, at that layer's
// own (carried) range.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/timeline/path_timeline.hpp"
#include "types/vrel.hpp"

namespace resolver::engine::anchor {

// A place in one layer: path and 1-based inclusive line range.
using Tracked = timeline::ProjectedRange;

// Where the anchor lies in each layer, as the decision procedure carried it.
struct LayerLocations {
  std::optional<Tracked> head;
  std::optional<Tracked> index;
  std::optional<Tracked> worktree;
  bool changed_in_index = false;
  bool changed_in_worktree = false;
  std::optional<std::string> index_side_blob;  // the index entry's blob when staging changed the path
};

// The layers that drift, appended in the order Worktree, Index, Head, each at
// most once. Errors: a failed HEAD blob lookup.
Result<std::vector<DriftSource>> compute_layer_sources(const git::Repository& repo, EngineState& state,
                                                       const types::Anchor& anchor, const LayerLocations& at,
                                                       bool ignore_whitespace);

// True unless lines start_a..end_a of `a` equal lines start_b..end_b of `b`.
bool slice_pair_differs(std::string_view a, std::uint32_t start_a, std::uint32_t end_a, std::string_view b,
                        std::uint32_t start_b, std::uint32_t end_b, bool ignore_whitespace);

// Lines start..end of a memo text, through its line table when it has one;
// no text reads as the empty text.
Lines lines_over(session::CachedLineIndex* text, std::uint32_t start, std::uint32_t end);

}  // namespace resolver::engine::anchor
