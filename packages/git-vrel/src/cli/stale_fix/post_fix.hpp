#pragma once
// After the fix pass: the results of the vrels it rewrote are out of date, so
// those vrels are resolved again by name and put in place of their old
// results. And the fresh entry that stands for an anchor the engine did not
// report.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/stale_fix/apply_fix.hpp"
#include "resolver/engine/anchor.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace cli::stale_fix {

// A Fresh result for an anchor the engine did not report: anchored at the
// anchor's path and extent, no blob, no current location.
resolver::engine::anchor::AnchorResolved fresh_anchor_resolved(std::string anchor_id, const types::Anchor& anchor);

// One outcome per name, in the order asked; a name that could not be
// resolved carries its error.
using NamedOutcomes = std::vector<std::pair<std::string, Result<resolver::engine::anchor::VrelResolved>>>;
using ResolveByName = std::function<Result<NamedOutcomes>(const std::vector<std::string>& names)>;

// What becomes of a rewritten vrel that is entirely fresh again: a full scan
// reports only what still drifts, a named scope every vrel it was asked for.
enum class SpliceScope { BareScan, NamedScope };

// Resolves the rewritten vrels again (nothing when there are none) and puts
// the new results in place of the old, sorted by anchor path. A rewritten
// vrel that cannot be resolved any more is dropped; only a failure of the
// resolution call itself is an error.
Result<std::vector<resolver::engine::anchor::VrelResolved>> splice_post_fix(
    std::vector<resolver::engine::anchor::VrelResolved> results, const FixResult& fix, SpliceScope scope,
    const ResolveByName& resolve);

}  // namespace cli::stale_fix
