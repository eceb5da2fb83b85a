#pragma once
// The result cache's one entry point: the stale command's full scan asks it,
// and it answers from the database (a committed baseline with the whole
// result of a clean tree, or with the overlay of the current dirty state),
// computing and storing what is missing, or has the engine compute the
// answer where it cannot. Its answers are always the ones the uncached
// scan gives: whatever one depends on is in its key, and what depends on
// something outside any key is computed and never stored.

#include <string_view>

#include "git/repository.hpp"
#include "resolver/engine/stale_scan.hpp"

namespace resolver::cache_v2 {

// The drifted vrels, sorted, as `engine::stale_scan` gives them for the
// request: from the database where the state allows (then with the whole
// result on a clean tree, and no layers), otherwise from the engine's pass,
// to which everything the run learned is handed on (one status probe per
// run). A cache that fails never fails the run; the errors are the
// engine's own. Timing output only while timing is on; nothing on standard
// output.
Result<engine::RetainedScan> stale_scan_cached(const git::Repository& repo, std::string_view root,
                                               const engine::ScanRequest& request);

}  // namespace resolver::cache_v2
