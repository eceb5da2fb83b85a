#pragma once
// `git vrel stale <targets>`: the vrels that positional targets select, and
// their resolution by name. A target is a vrel name, a repository-relative
// path that vrels anchor, or a glob over anchored paths.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/output/error.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "vrel/read.hpp"
#include "vrel_root.hpp"

namespace cli::stale_output {

struct TargetSelection {
  std::vector<std::string> names;      // in first-selected order, once each
  std::vector<std::string> unmatched;  // targets that select nothing and name no existing path
};

// Each target in turn: a name-shaped target with a vrel file selects that vrel
// (a file of that name in the work tree notwithstanding); otherwise a glob
// selects the vrels with an anchored path it matches (an invalid glob
// matches nothing), and any other text the vrels anchoring exactly that path
// (a "#L" in it is part of the path). A target that selects nothing is
// unmatched unless the path exists in the work tree. Errors: reading a
// name-shaped target's vrel file, a vrel in a merge conflict included.
Result<TargetSelection> select_targets(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                       const std::vector<std::string>& targets, const vrel::LoadedVrels& corpus);

// "`x` is not tracked." (or "`x`, `y` are not tracked.") with its next steps.
CliError untracked_targets_error(const std::vector<std::string>& unmatched);

struct TargetScope {
  std::vector<resolver::engine::anchor::VrelResolved> results;  // those with an anchor that is not Fresh
  vrel::read::Loaded corpus;                                    // every vrel under the root, loaded once
  std::set<std::string> requested;                              // the names the targets selected
  std::uint64_t vrels = 0;    // vrels resolved by name, drifting or not
  std::uint64_t anchors = 0;  // their anchors, as their files list them
  std::optional<resolver::engine::SourceLayers> layers;  // kept for `--fix`
};

// Loads the vrels, selects the targets' vrels and resolves them by name. A
// name that no longer has a vrel is passed over; any other failed name fails
// the run, as does an unmatched target (before anything is resolved).
Fallible<TargetScope> resolve_targets(const git::Repository& repo, const vrel_root::VrelRoot& root,
                                      const std::vector<std::string>& targets,
                                      const resolver::engine::ResolveOptions& options, bool keep_layers);

}  // namespace cli::stale_output
