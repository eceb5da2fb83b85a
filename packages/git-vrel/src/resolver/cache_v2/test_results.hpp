/*
 * Builds anchor and vrel records in memory, from a nearly bare anchor to one with its optional
 * parts filled, so tests can compare results without resolving a repository. `vrel_of` groups such
 * anchors under a name, and `names_of` reduces a result list to its names, in order.
 */
#pragma once
// Small result records for the result cache's tests.

#include <string>
#include <vector>

#include "resolver/engine/anchor.hpp"

namespace resolver::cache_v2::testing {

namespace rec = engine::anchor;

inline rec::AnchorResolved anchor_with(std::string id, rec::AnchorStatus status) {
  rec::AnchorResolved a;
  a.anchor_id = std::move(id);
  a.anchored = {"src/a.rs", vrel_core::LineRange{3, 7}, std::string(40, 'a')};
  a.status = std::move(status);
  // A Fresh anchor has not drifted, so its source fields keep their defaults; any other status is
  // attributed to the work tree.
  if (!std::holds_alternative<rec::status::Fresh>(a.status)) {
    a.source = rec::Layer::Worktree;
    a.layer_sources = {rec::Layer::Worktree};
  }
  return a;
}

// A Moved anchor with every field filled, near matches included.
inline rec::AnchorResolved rich_anchor(std::string id) {
  rec::AnchorResolved a;
  a.anchor_id = std::move(id);
  a.anchor_sha = "";
  a.anchored = {"src/a.rs", vrel_core::LineRange{3, 7}, std::string(40, 'b')};
  a.current = rec::AnchorLocation{"src/b.rs", vrel_core::LineRange{10, 14}, std::nullopt};
  a.status = rec::status::Moved{};
  a.content_equivalent = true;
  a.source = rec::Layer::Index;
  a.layer_sources = {rec::Layer::Index, rec::Layer::Head};
  a.locus = rec::DriftLocus{rec::DriftLocus::Kind::OrphanedAt, std::string(40, 'c')};
  // 0.5 is exact in binary and 0.87654321 is not, so narrowing the scores to a shorter float would
  // change only the first.
  a.fuzzy_successors = {{"src/b.rs", 0.87654321, 10, 14}, {"src/c.rs", 0.5, 1, 5}};
  return a;
}

inline rec::VrelResolved vrel_of(std::string name, std::vector<rec::AnchorResolved> anchors) {
  rec::VrelResolved v;
  // Has to come before the next line, which moves `name` away.
  v.why = "why of " + name;
  v.name = std::move(name);
  v.anchors = std::move(anchors);
  return v;
}

inline std::vector<std::string> names_of(const std::vector<rec::VrelResolved>& vrels) {
  std::vector<std::string> out;
  for (const auto& v : vrels) out.push_back(v.name);
  return out;
}

}  // namespace resolver::cache_v2::testing
