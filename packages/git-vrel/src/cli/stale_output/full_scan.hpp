#pragma once
// The stale command's full scan of every vrel: the report, the rescan after
// `--fix` and batch mode all come through here, so that the result cache is
// put in front of the engine in this one place.

#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/resolve_options.hpp"
#include "resolver/engine/stale_scan.hpp"

namespace cli::stale_output {

// What the engine's full-scan entries offer a request to first: the
// persistent result cache.
resolver::engine::ResultCache full_scan_cache();

// The drifted vrels, sorted.
Result<std::vector<resolver::engine::VrelResolved>> scan_all_vrels(const git::Repository& repo, std::string_view root,
                                                                   const resolver::engine::ResolveOptions& options);

// The same with the layers the pipeline built (for `--fix`) or the cache's
// whole result for a clean tree (for the report's counts).
Result<resolver::engine::RetainedScan> scan_all_vrels_retaining_source_layers(
    const git::Repository& repo, std::string_view root, const resolver::engine::ResolveOptions& options);

}  // namespace cli::stale_output
