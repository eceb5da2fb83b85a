#pragma once
// Resolving the vrels a caller names: one result per name, in the order of
// the names, a name that cannot be resolved carrying its own error. The
// sequential forms share one engine state; the parallel form gives each
// worker its own repository handle and engine state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "types/vrel.hpp"

namespace resolver::engine {

using anchor::VrelResolved;

// (name, its result or its error) per input name, in input order; a name
// given twice appears twice.
using NamedResult = std::vector<std::pair<std::string, Result<VrelResolved>>>;

// Per-name errors: VrelNotFound for a name with no vrel, VrelConflict for a
// vrel file in a merge conflict, read, parse and resolution errors. The call
// itself fails only when the state cannot be made or a reverse walk fails.
Result<NamedResult> resolve_named_vrels(const git::Repository& repo, const std::vector<std::string>& names,
                                        std::string_view root, const ResolveOptions& options);

struct NamedWithLayers {
  NamedResult results;
  SourceLayers layers;
};
Result<NamedWithLayers> resolve_named_vrels_retaining_source_layers(const git::Repository& repo,
                                                                    const std::vector<std::string>& names,
                                                                    std::string_view root,
                                                                    const ResolveOptions& options);

// Over the layers an earlier pass kept (nothing is probed again); the
// options give the fuzzy threshold.
Result<NamedResult> resolve_named_vrels_with_source_layers(const git::Repository& repo,
                                                           const std::vector<std::string>& names,
                                                           std::string_view root, SourceLayers layers,
                                                           const ResolveOptions& options);

// Over the state it is given, which it ends (printing its warnings).
struct NamedWithOptionalLayers {
  NamedResult results;
  std::optional<SourceLayers> layers;
};
Result<NamedWithOptionalLayers> resolve_named_vrels_with_state(const git::Repository& repo,
                                                               const std::vector<std::string>& names,
                                                               std::string_view root, EngineState state,
                                                               const ResolveOptions& options, bool keep_layers);

// With n names and T' = max(threads, 1): chunks of max(1, ceil(n / 4T'))
// names, claimed in turn by min(number of chunks, T') workers. The answer is
// the sequential one, in input order. Fatal: a worker's state cannot be made
// or a reverse walk fails; the first such error is returned and every result
// dropped.
Result<NamedResult> resolve_named_vrels_parallel(const git::Repository& repo, const std::vector<std::string>& names,
                                                 std::string_view root, const ResolveOptions& options,
                                                 std::size_t threads);

// The parallel form over vrels already loaded, one result per (name, vrel)
// in their order, for a caller that resolves versions of the vrel files
// other than the work tree's (the committed ones, say).
Result<NamedResult> resolve_loaded_vrels_parallel(const git::Repository& repo,
                                                  std::vector<std::pair<std::string, types::Vrel>> vrels,
                                                  const ResolveOptions& options, std::size_t threads);

// The chunk size and worker count the parallel form uses for n names.
struct ParallelPlan {
  std::size_t chunk = 1;
  std::size_t workers = 0;
};
ParallelPlan parallel_plan(std::size_t names, std::size_t threads);

}  // namespace resolver::engine
