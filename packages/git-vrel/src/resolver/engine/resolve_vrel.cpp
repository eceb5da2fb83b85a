/*
 * Resolves the anchors of one vrel in order, against an engine state the caller owns and may share
 * between vrels. The loop takes each anchor's verdict, counts it in the session, records its time
 * and trace row when wanted, and lets attribution set the locus before the result is stored.
 * Session counters are added to and not reset here, so a caller that resolves many vrels with one
 * state gets totals for the pass. The reverse walk comes before the first anchor and is built here
 * only if the session has none. The emit functions report those totals afterwards.
 */
#include "resolver/engine/resolve_vrel.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "perf/perf.hpp"
#include "resolver/attribution.hpp"
#include "resolver/engine/anchor/line_anchor.hpp"
#include "resolver/timeline/path_timeline.hpp"
#include "vrel/read.hpp"

namespace resolver::engine {

namespace {

namespace status = anchor::status;
using anchor::AnchorResolved;
using anchor::Layer;

// One per anchor where someone reads them: the timing switch reports the
// distribution and the trace shows each value.
std::uint64_t whole_microseconds(std::chrono::steady_clock::duration d) {
  // duration_cast cuts toward zero: 1,999 ns gives 1, and anything under a microsecond gives 0.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// std::visit needs a matching call for each alternative, so a new verdict without an overload here
// does not compile. Eight verdicts share six counters: a pending commit counts as fresh, and a
// submodule as unavailable. The operators are const but can still count, because V holds the
// session by reference.
void count_verdict(session::ResolveSession& s, const AnchorStatus& verdict) {
  struct V {
    session::ResolveSession& s;
    void operator()(const status::Fresh&) const { ++s.anchors_fresh; }
    void operator()(const status::ResolvedPendingCommit&) const { ++s.anchors_fresh; }
    void operator()(const status::Moved&) const { ++s.anchors_moved; }
    void operator()(const status::Changed&) const { ++s.anchors_changed; }
    void operator()(const status::Deleted&) const { ++s.anchors_orphaned; }
    void operator()(const status::MergeConflict&) const { ++s.anchors_merge_conflict; }
    void operator()(const status::Submodule&) const { ++s.anchors_unavailable; }
    void operator()(const status::ContentUnavailable&) const { ++s.anchors_unavailable; }
  };
  std::visit(V{s}, verdict);
}

// Changed at HEAD: the answer replaces the locus, none included. Deleted:
// only a commit found fills a locus still empty. Failures leave it as it is.
void attribute(const git::Repository& repo, EngineState& state, types::CopyDetection copy_detection,
               AnchorResolved& r) {
  // Drift seen in a layer other than HEAD is not looked up, since no commit at HEAD accounts for
  // it.
  const bool changed_at_head = std::holds_alternative<status::Changed>(r.status) && r.source == Layer::Head;
  const bool deleted = std::holds_alternative<status::Deleted>(r.status) && !r.locus;
  if (!changed_at_head && !deleted) return;
  auto locus = attribution::drift_locus(repo, r, state.session, copy_detection);
  // There are two levels here: a failed lookup ends on this line and does not fail the vrel, while
  // a lookup that worked may still hold no commit.
  if (!locus) return;
  if (changed_at_head) r.locus = std::move(*locus);
  else if (*locus) r.locus = std::move(*locus);
}

}  // namespace

const char* status_name(const AnchorStatus& verdict) {
  static constexpr const char* kNames[] = {"Fresh",   "ResolvedPendingCommit", "Moved",     "Changed",
                                           "Deleted", "MergeConflict",         "Submodule", "ContentUnavailable"};
  // This checks the number of names, not their order. The names must follow the order of the
  // variant's alternatives, because index() picks the entry.
  static_assert(std::size(kNames) == std::variant_size_v<AnchorStatus>);
  return kNames[verdict.index()];
}

Result<VrelResolved> resolve_loaded_vrel_with_state(const git::Repository& repo, EngineState& state,
                                                    const types::Vrel& vrel, const ResolveOptions&) {
  // One result per anchor.
  std::vector<AnchorResolved> results;
  results.reserve(vrel.anchors.size());

  // The reverse walk, when nobody built it in this pass.
  {
    auto span = perf::span("resolver.prepare-groups");
    // An existing walk is used as it is, with no check that it covers this vrel. stale_scan builds
    // one over all its loaded vrels before it calls this function.
    if (!state.session.walk_output) TRY(state.session.build_reverse_walk(repo, {{vrel.name, vrel}}));
  }

  // Every anchor, in the vrel's order (whatever `since` holds).
  {
    auto span = perf::span("resolver.resolve-anchors");
    session::ResolveSession& s = state.session;
    // Two clock reads per anchor are a cost of their own over tens of thousands.
    const bool timed = perf::enabled() || s.trace_rows;
    for (const auto& [id, a] : vrel.anchors) {
      // Without timing the start is a placeholder that is not read again.
      const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
      // The session holds only a running total, so the trace compares it before and after: 7 then
      // 8 means this anchor took the fast path.
      const std::uint64_t fast_before = s.anchors_fast_path_hits;
      state.begin_anchor(a.path);
      AnchorResolved r = TRY(anchor::resolve_anchor_inner(repo, state, vrel.config, vrel.name, id, a));
      // The time is taken before attribution runs, so the cost of finding a commit is not part of
      // it.
      if (timed) s.anchor_durations_us.push_back(whole_microseconds(std::chrono::steady_clock::now() - started));
      count_verdict(s, r.status);
      if (s.trace_rows) {
        // back() is this anchor's own time: having trace rows makes `timed` true, so an entry was
        // pushed just above.
        const std::uint64_t wall_us = s.anchor_durations_us.back();
        s.trace_rows->push_back(perf::TraceRow{status_name(r.status), wall_us, vrel.name, id, a.anchor_sha, a.path,
                                               s.anchors_fast_path_hits != fast_before});
      }
      // Attribution edits the result in place, so it has to run before the move into `results`.
      attribute(repo, state, vrel.config.copy_detection, r);
      results.push_back(std::move(r));
    }
  }

  // The results in the vrel's anchor order.
  return VrelResolved{vrel.name, vrel.why, std::move(results), vrel.config.follow_moves};
}

Result<VrelResolved> resolve_vrel_with_reader(const git::Repository& repo,
                                              const vrel_file_reader::VrelFileReader& reader, EngineState& state,
                                              std::string_view name, const ResolveOptions& options) {
  // The lambda limits the span to the read, so resolution is not timed under it. A read error
  // returns from here before any anchor is counted.
  types::Vrel vrel = TRY([&]() -> Result<types::Vrel> {
    auto span = perf::span("resolver.read-vrel-file");
    return vrel::read::read_vrel_with(reader, name);
  }());
  return resolve_loaded_vrel_with_state(repo, state, std::move(vrel), options);
}

Result<VrelResolved> resolve_vrel_with_state(const git::Repository& repo, std::string_view root, EngineState& state,
                                             std::string_view name, const ResolveOptions& options) {
  // The temporary reader lives until the whole call returns, so the reference stays valid
  // throughout.
  return resolve_vrel_with_reader(repo, vrel_file_reader::VrelFileReader(repo, root), state, name, options);
}

// There is no check of the timing switch here; both callers return early when it is off.
void emit_walk_counters(const session::ResolveSession& s) {
  perf::counter("session.walk-bloom-skips", s.walk.bloom_skips);
  perf::counter("session.walk-bloom-false-positives", s.walk.bloom_false_positives);
  perf::counter("session.walk-tree-diffs", s.walk.tree_diffs);
  perf::counter("session.walk-commits-visited", s.walk.commits_visited);
  perf::counter("session.reverse-index-build-ms", s.walk.reverse_index_build_ms);
  perf::counter("session.relocation-candidate-reads", s.relocation_candidate_reads);
  perf::counter("session.line-index-hits", s.line_index_hits);
  perf::counter("session.line-index-misses", s.line_index_misses);
}

// Hits and misses are running counts, while entries is the size of the cache at the moment of the
// call.
void emit_timeline_cache_counters(const session::ResolveSession& s) {
  perf::counter("timeline.cache-hits", s.timeline_cache_hits);
  perf::counter("timeline.cache-misses", s.timeline_cache_misses);
  perf::counter("timeline.cache-entries", s.timelines.size());
}

void emit_session_walk_counters(const EngineState& state) {
  if (!perf::enabled()) return;
  emit_walk_counters(state.session);
  timeline::emit_counters();
  emit_timeline_cache_counters(state.session);
}

}  // namespace resolver::engine
