/*
 * Passes both kinds of full scan to the result cache. The plain form wraps the options in a
 * request of its own and keeps only the vrels; the retaining form hands the caller's request and
 * the whole result through.
 */
#include "cli/stale_output/full_scan.hpp"

#include "resolver/cache_v2/cache_v2.hpp"

namespace cli::stale_output {

Result<std::vector<resolver::engine::VrelResolved>> scan_all_vrels(const git::Repository& repo, std::string_view root,
                                                                   const resolver::engine::ResolveOptions& options) {
  // Moves the vrels out of the temporary scan result instead of copying them; the rest is dropped.
  return std::move(TRY(resolver::cache_v2::stale_scan_cached(repo, root, resolver::engine::ScanRequest{options})).vrels);
}

Result<resolver::engine::RetainedScan> scan_all_vrels_retaining(const git::Repository& repo, std::string_view root,
                                                                const resolver::engine::ScanRequest& request) {
  return resolver::cache_v2::stale_scan_cached(repo, root, request);
}

}  // namespace cli::stale_output
