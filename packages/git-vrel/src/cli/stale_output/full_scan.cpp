#include "cli/stale_output/full_scan.hpp"

#include "resolver/cache_v2/cache_v2.hpp"

namespace cli::stale_output {

resolver::engine::ResultCache full_scan_cache() { return resolver::cache_v2::stale_vrels_cached; }

Result<std::vector<resolver::engine::VrelResolved>> scan_all_vrels(const git::Repository& repo, std::string_view root,
                                                                   const resolver::engine::ResolveOptions& options) {
  return resolver::engine::stale_vrels(repo, root, options, full_scan_cache());
}

Result<resolver::engine::RetainedScan> scan_all_vrels_retaining_source_layers(
    const git::Repository& repo, std::string_view root, const resolver::engine::ResolveOptions& options) {
  return resolver::engine::stale_vrels_retaining_source_layers(repo, root, options, full_scan_cache());
}

}  // namespace cli::stale_output
