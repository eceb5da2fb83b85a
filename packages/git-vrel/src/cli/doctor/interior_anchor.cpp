/*
 * Finds anchors whose path lies inside the vrel root and words the report about them. One scan
 * collects each violation with its reason, the other only answers whether there is one among the
 * chosen vrels.
 */
#include "cli/doctor/interior_anchor.hpp"

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"
#include "vrel_root.hpp"

namespace cli::interior_anchor {

namespace {

// No set means that every vrel is in scope, while an empty set means none.
bool in_scope(const std::optional<std::set<std::string>>& names, const std::string& vrel) {
  return !names || names->contains(vrel);
}

}  // namespace

std::string InteriorAnchorViolation::report_block(std::string_view root) const {
  // Avoids a doubled slash: `.vrel/` and `billing` give `.vrel/billing`. The root line of the
  // report still shows the root untrimmed.
  std::string_view trimmed = root;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string file = fmt::format("{}/{}", trimmed, vrel);
  return fmt::format(
      "vrel `{0}` has an anchor inside the vrel root:\n"
      "  vrel file:    {1}\n"
      "  anchor:       {2}\n"
      "  vrel root:    {3}\n"
      "  why:          {4}\n"
      "  fix:          git vrel remove {0} {2}\n"
      "                (or `git vrel delete {0}` to drop the whole vrel, or hand-edit\n"
      "                 {1} to remove the offending anchor line)",
      vrel, file, address, root, reason);
}

std::vector<InteriorAnchorViolation> scan_interior_anchors_in(std::string_view root, const vrel::LoadedVrels& vrels) {
  std::vector<InteriorAnchorViolation> out;
  for (const auto& [name, vrel] : vrels)
    for (const auto& [id, anchor] : vrel.anchors)
      if (auto reason = vrel_root::classify_interior_anchor(root, anchor.path))
        out.push_back({name, commit::addr_from_extent(anchor.path, anchor.extent), std::move(*reason)});
  return out;
}

// Stops at the first hit and builds no addresses or reasons, so it suits a plain yes or no.
bool scope_has_interior_anchor_in(std::string_view root, const vrel::LoadedVrels& vrels,
                                  const std::optional<std::set<std::string>>& names) {
  for (const auto& [name, vrel] : vrels) {
    if (!in_scope(names, name)) continue;
    for (const auto& [id, anchor] : vrel.anchors)
      if (vrel_root::is_inside_vrel_root(root, anchor.path)) return true;
  }
  return false;
}

}  // namespace cli::interior_anchor
