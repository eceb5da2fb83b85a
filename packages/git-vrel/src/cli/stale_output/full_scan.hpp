#pragma once
// The stale command's full scan of every vrel: the report, the rescan after
// `--fix` and batch mode all come through here, so that the result cache
// answers in this one place and has the engine compute what it cannot.

#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "resolver/engine/stale_scan.hpp"

namespace cli::stale_output {

// The drifted vrels, sorted.
Result<std::vector<resolver::engine::VrelResolved>> scan_all_vrels(const git::Repository& repo, std::string_view root,
                                                                   const resolver::engine::ResolveOptions& options);

// The same with what the request keeps: the layers the pass read (for
// `--fix`, which the engine's pass then gives), the loaded vrels or, when
// the cache answered a clean tree, its whole result (for the report's counts).
Result<resolver::engine::RetainedScan> scan_all_vrels_retaining(const git::Repository& repo, std::string_view root,
                                                                const resolver::engine::ScanRequest& request);

}  // namespace cli::stale_output
