#pragma once
// The decision procedure for one anchor: follows its line range through the
// index and the work tree, compares the text found there with the recorded
// content hash, looks for the text elsewhere when it is not in place, and
// settles on one verdict. Whole-file anchors go to the whole-file procedure.

#include <string>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "types/vrel.hpp"

namespace resolver::engine::anchor {

// One anchor's result against the pass's state. An anchor path that could
// lead outside the work tree (absolute, or with an empty, ".", ".." or ".git"
// component) is never read: its content is unavailable. Errors end this
// anchor's resolution: failed HEAD blob and location lookups, work-tree reads
// that fail other than by a filter, and the like.
Result<AnchorResolved> resolve_anchor_inner(const git::Repository& repo, EngineState& state,
                                            const types::VrelConfig& config, const std::string& vrel_name,
                                            const std::string& anchor_id, const types::Anchor& anchor);

}  // namespace resolver::engine::anchor
