#pragma once
// Whole-file anchors: the complete content of one file, compared as bytes
// with the recorded hash in each examined layer, by blob ids and whole-content
// fingerprints rather than carried line ranges.

#include <optional>
#include <string>
#include <string_view>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "types/vrel.hpp"

namespace resolver::engine::whole_file {

using anchor::AnchorResolved;
using anchor::Layer;

// The anchor's result. Errors: a repository without a work tree ("bare
// repositories are not supported"); failed HEAD blob lookups.
Result<AnchorResolved> resolve_whole_file(const git::Repository& repo, EngineState& state,
                                          const types::VrelConfig& config, const std::string& vrel_name,
                                          const std::string& anchor_id, const types::Anchor& anchor);

// The first other tracked file, in index order, whose whole content in
// `layer` has the recorded hash, among files new since HEAD (or, with the
// excluded path gone from HEAD, missing from the newest commit that held it).
std::optional<std::string> find_relocated_whole_file(const git::Repository& repo, EngineState& state, Layer layer,
                                                     std::string_view content_hash, const std::string& excluded_path,
                                                     bool excluded_absent_from_head);

}  // namespace resolver::engine::whole_file
