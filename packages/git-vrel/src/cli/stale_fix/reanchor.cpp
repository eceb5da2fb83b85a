/*
 * Moves the records of drifted anchors to where their text is now, then names the positions that
 * may merge. Each resolved anchor is first paired with its record, then passes a chain of checks,
 * and the record is replaced once they have all held. The two steps are joined by the set of
 * followed anchor ids: the first fills it and the second reads it, so they must run in that order
 * on the same resolved vrel.
 */
#include "cli/stale_fix/reanchor.hpp"

#include <algorithm>

#include "perf/perf.hpp"
#include "resolver/engine/ordering.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::stale_fix {

namespace {

namespace status = resolver::engine::anchor::status;
using vrel_core::vrel_file::AnchorRecord;

bool is_moved(const AnchorResolved& a) { return std::holds_alternative<status::Moved>(a.status); }
bool is_changed(const AnchorResolved& a) { return std::holds_alternative<status::Changed>(a.status); }

// The record an anchor was read from: the first at its anchored place that
// no anchor before it took.
std::optional<std::size_t> record_of(const std::vector<AnchorRecord>& records, const std::vector<bool>& taken,
                                     const AnchorResolved& a) {
  std::uint32_t start = vrel_core::extent_start(a.anchored.extent), end = vrel_core::extent_end(a.anchored.extent);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!taken[i] && records[i].path == a.anchored.path && records[i].start_line == start &&
        records[i].end_line == end)
      return i;
  return std::nullopt;
}

}  // namespace

// With a threshold of 0.9, a best similarity of 0.85 blocks a move and 0.9 lets it through.
// Requiring `current` here matters because reanchor_records dereferences it without a further
// test.
bool is_reanchor_eligible(const AnchorResolved& a, double fuzzy_threshold) {
  bool moved = is_moved(a) && (a.fuzzy_successors.empty() || a.fuzzy_successors.front().similarity >= fuzzy_threshold);
  bool whitespace_only = is_changed(a) && a.content_equivalent;
  return (moved || whitespace_only) && a.current && !a.layer_sources.empty();
}

Reanchored reanchor_records(std::vector<AnchorRecord>& records, const VrelResolved& vrel, double fuzzy_threshold,
                            const vrel_root::VrelRoot& root, LayerHasher& hasher,
                            std::set<std::string>& auto_followed,
                            std::set<std::pair<std::string, std::string>>& written) {
  // The anchors come in file order, so each takes the record it was read
  // from, even where the file lists one place twice.
  std::vector<bool> taken(records.size(), false);
  Reanchored out;
  out.pinned.assign(records.size(), false);
  for (const AnchorResolved& a : vrel.anchors) {
    auto index = record_of(records, taken, a);
    if (!index) continue;
    // Taken even when the anchor is fresh, so that a duplicate after it gets the next record. It
    // also shields rewritten records: if one moves from 1-2 to 5-6, a later anchor recorded at 5-6
    // in that file skips it and finds its own.
    taken[*index] = true;
    if (!resolver::engine::anchor::is_drifted(a)) continue;
    // Pinned first and released after the rewrite, so each `continue` in between leaves the record
    // both unchanged and pinned.
    out.pinned[*index] = true;
    if (!is_reanchor_eligible(a, fuzzy_threshold)) continue;
    const auto& current = *a.current;
    // A path that is not UTF-8 cannot be written as an anchor line, and one
    // inside the vrel root may not be anchored.
    if (!vrel_core::utf8::is_valid(current.path) || vrel_root::classify_interior_anchor(root.path, current.path))
      continue;
    AnchorRecord updated{current.path, "rk64", {}, vrel_core::extent_start(current.extent),
                         vrel_core::extent_end(current.extent)};
    // Near matches mean the text may differ from the recorded one, so such a move is hashed anew,
    // as are a move to another path and a white-space change.
    if (is_moved(a) && a.fuzzy_successors.empty() && resolver::engine::compare_paths(current.path, a.anchored.path) == 0) {
      updated.content_hash = records[*index].content_hash;  // the same text, found elsewhere in its file
    } else if (auto h = hasher.hash(current.path, current.extent)) {
      updated.content_hash = std::move(*h);
    } else {
      continue;
    }
    // Checked before anything is stored, so a rejected record leaves no trace in `written` or
    // `auto_followed`. The entry in `written` must come before the move below, which empties
    // `updated`.
    if (!vrel_core::vrel_file::check_record_reads_back(updated)) continue;
    written.emplace(types::anchor_id(vrel.name, current.path, current.extent), "rk64:" + updated.content_hash);
    records[*index] = std::move(updated);
    out.pinned[*index] = false;
    auto_followed.insert(a.anchor_id);
    perf::add_if_enabled(perf::FIX_REWRITABLE_ANCHORS, 1);
    ++out.count;
  }
  return out;
}

// `auto_followed` holds the ids from before the rewrite, which `vrel` still carries, so the lookup
// uses the old id and the position comes from `current`. An anchor whose greatest drifting layer
// is not Worktree stays out even if it was rewritten.
MergeCandidates merge_candidates(const VrelResolved& vrel, const std::set<std::string>& auto_followed) {
  MergeCandidates out;
  auto position = [](const resolver::engine::anchor::AnchorLocation& l) {
    return Position{l.path, vrel_core::extent_start(l.extent), vrel_core::extent_end(l.extent)};
  };
  for (const AnchorResolved& a : vrel.anchors) {
    if (!resolver::engine::anchor::is_drifted(a)) {
      out.insert(position(a.anchored));
    } else if ((is_moved(a) || is_changed(a)) && a.current && auto_followed.count(a.anchor_id) &&
               !a.layer_sources.empty() &&
               *std::max_element(a.layer_sources.begin(), a.layer_sources.end()) == Layer::Worktree) {
      out.insert(position(*a.current));
    }
  }
  return out;
}

}  // namespace cli::stale_fix
