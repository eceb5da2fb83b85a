#include "cli/stale_fix/post_fix.hpp"

#include <algorithm>
#include <map>

#include "resolver/engine/ordering.hpp"

namespace cli::stale_fix {

using resolver::engine::anchor::AnchorResolved;
using resolver::engine::anchor::VrelResolved;

AnchorResolved fresh_anchor_resolved(std::string anchor_id, const types::Anchor& anchor) {
  return resolver::engine::anchor::resolved(std::move(anchor_id), anchor, {anchor.path, anchor.extent, std::nullopt},
                                            resolver::engine::anchor::status::Fresh{});
}

Result<std::vector<VrelResolved>> splice_post_fix(std::vector<VrelResolved> results, const FixResult& fix,
                                                  SpliceScope scope, const ResolveByName& resolve) {
  // 1-4. The rewritten vrels, resolved again; names that failed are dropped.
  if (fix.rewritten.empty()) return results;
  std::vector<std::string> names(fix.rewritten.begin(), fix.rewritten.end());
  NamedOutcomes outcomes = TRY(resolve(names));
  std::map<std::string, VrelResolved> fresh;
  for (auto& [name, outcome] : outcomes)
    if (outcome) fresh.try_emplace(name, std::move(*outcome));

  auto keep = [&](const VrelResolved& v) { return scope == SpliceScope::NamedScope || is_drifted(v); };
  // 5. The old results, the rewritten ones replaced or removed.
  std::vector<VrelResolved> spliced;
  for (VrelResolved& old : results) {
    if (!fix.rewritten.count(old.name)) {
      spliced.push_back(std::move(old));
      continue;
    }
    auto found = fresh.find(old.name);
    if (found == fresh.end()) continue;
    if (keep(found->second)) spliced.push_back(std::move(found->second));
    fresh.erase(found);
  }
  // Rewritten vrels that had no old result.
  for (auto& [name, v] : fresh)
    if (keep(v)) spliced.push_back(std::move(v));
  // In the order of the results they join: by their anchored paths.
  resolver::engine::sort_vrels_by_anchor_path(spliced);
  return spliced;
}

}  // namespace cli::stale_fix
