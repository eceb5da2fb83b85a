/*
 * Flattens scan results into findings and counts those that are drift. Building copies what it
 * needs from each anchor, so the findings do not depend on the results afterwards. The anchor's
 * index recorded there is what the count later uses, with the vrel name, to recognise
 * auto-followed anchors.
 */
#include "cli/stale_output/findings.hpp"

namespace cli::stale_output {

namespace status = resolver::engine::anchor::status;

namespace {

Finding finding_of(const std::string& vrel, const AnchorResolved& a, std::size_t index, std::optional<Layer> source,
                   std::optional<DriftLocus> locus) {
  return Finding{a.status, vrel, a.anchor_id, a.anchored, a.fuzzy_successors, a.current, std::move(locus), source,
                 index};
}

}  // namespace

std::vector<Finding> build_findings(const std::vector<VrelResolved>& results) {
  std::vector<Finding> out;
  for (const auto& vrel : results) {
    for (std::size_t i = 0; i < vrel.anchors.size(); ++i) {
      const AnchorResolved& a = vrel.anchors[i];
      if (!resolver::engine::anchor::is_drifted(a)) continue;
      // Without layers there is still one finding, or this drift would vanish from the reports and
      // the count.
      if (a.layer_sources.empty()) {
        out.push_back(finding_of(vrel.name, a, i, a.source, a.locus));
        continue;
      }
      // The drift locus names a commit, so it belongs to the HEAD layer alone.
      for (Layer layer : a.layer_sources)
        out.push_back(finding_of(vrel.name, a, i, layer, layer == Layer::Head ? a.locus : std::nullopt));
    }
  }
  return out;
}

// Counts findings, not anchors: one anchor that changed in both the work tree and HEAD adds 2.
std::size_t drift_count(const std::vector<Finding>& findings, bool ignore_unavailable,
                        const AutoFollowed& auto_followed) {
  std::size_t n = 0;
  for (const auto& f : findings) {
    if (std::holds_alternative<status::ResolvedPendingCommit>(f.status)) continue;
    if (ignore_unavailable && std::holds_alternative<status::ContentUnavailable>(f.status)) continue;
    if (is_auto_followed(f, auto_followed)) continue;
    ++n;
  }
  return n;
}

}  // namespace cli::stale_output
