#pragma once
// The result cache's one entry point: a full stale scan answered from the
// database (a committed baseline with the whole result of a clean tree, or
// with the overlay of the current dirty state), computing and storing what
// is missing; or a refusal with its reason, after which the engine resolves
// uncached. Its answers are always the ones the uncached scan gives: whatever
// one depends on is in its key, and what depends on something outside any
// key is computed and never stored.

#include <string_view>

#include "git/repository.hpp"
#include "resolver/engine/resolve_options.hpp"
#include "resolver/engine/stale_scan.hpp"

namespace resolver::cache_v2 {

// Hit (drifted vrels ordered by name, not yet sorted for reports; the whole
// result on a clean tree) or Fallback with its reason. Never fails: a cache
// error of any kind is a Fallback whose reason says what failed. Prints
// timing output only while timing is on; writes nothing to standard output.
Result<engine::CacheAnswer> stale_vrels_cached(const git::Repository& repo, std::string_view root,
                                               const engine::ResolveOptions& options);

}  // namespace resolver::cache_v2
