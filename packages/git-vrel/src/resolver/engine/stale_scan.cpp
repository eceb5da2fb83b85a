#include "resolver/engine/stale_scan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "resolver/engine/ordering.hpp"
#include "resolver/engine/resolve_vrel.hpp"
#include "resolver/linemap/line_map.hpp"
#include "resolver/timeline/path_timeline.hpp"
#include "vrel/read.hpp"

namespace resolver::engine {

namespace {

namespace status = anchor::status;

// Whether a vrel could be answered from HEAD without resolving it. No vrel
// file records what that needs, so it never can; the time of asking is
// still reported.
bool can_skip_clean_head(const types::Vrel&) { return false; }

std::uint64_t floored_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

void report_pass_counters(const session::ResolveSession& s, std::uint64_t skip_test_us) {
  if (!perf::enabled()) return;
  perf::counter("resolver.can-skip-clean-head-us", skip_test_us);
  emit_walk_counters(s);
  perf::counter("session.drift-locus-hits", s.drift_locus_hits);
  perf::counter("session.drift-locus-misses", s.drift_locus_misses);
  timeline::emit_counters();
  emit_timeline_cache_counters(s);
  linemap::emit_counters();
  perf::counter("session.filter-attr-hits", s.filter_attr_hits);
  perf::counter("session.filter-attr-misses", s.filter_attr_misses);
  perf::counter("session.filter-attr-calls", s.filter_attr_hits + s.filter_attr_misses);
  perf::counter("session.filter-attr-distinct-paths", s.filter_attr_misses);
  perf::counter(perf::REPO_OPEN_CALLS);
  perf::counter(perf::ATTR_FOR_CALLS);
  perf::counter(perf::IS_ANCESTOR_SUBPROCESS_CALLS);
  perf::counter(perf::IS_ANCESTOR_MEMO_HITS);
  const std::uint64_t total = s.anchors_fresh + s.anchors_moved + s.anchors_changed + s.anchors_orphaned +
                              s.anchors_merge_conflict + s.anchors_unavailable + s.anchors_skipped_clean_head;
  perf::counter("session.anchors-total", total);
  perf::counter("session.anchors-fresh", s.anchors_fresh);
  perf::counter("session.anchors-moved", s.anchors_moved);
  perf::counter("session.anchors-changed", s.anchors_changed);
  perf::counter("session.anchors-orphaned", s.anchors_orphaned);
  perf::counter("session.anchors-merge-conflict", s.anchors_merge_conflict);
  perf::counter("session.anchors-unavailable", s.anchors_unavailable);
  perf::counter("session.anchors-skipped-clean-head", s.anchors_skipped_clean_head);
  perf::counter("session.anchors-fast-path-hits", s.anchors_fast_path_hits);
  perf::counter("session.anchors-full-resolution",
                floored_sub(floored_sub(total, s.anchors_fast_path_hits), s.anchors_skipped_clean_head));
  perf::counter(perf::L1_HITS);
  perf::counter(perf::L1_MISSES);
  perf::counter(perf::L2_HITS);
  perf::counter(perf::L2_MISSES);
  perf::counter(perf::L2_READ_NS);
  perf::counter(perf::L2_WRITE_NS);
  perf::counter(perf::L2_BYTES_READ);
  perf::counter(perf::L2_BYTES_WRITTEN);
}

void sort_if_several(std::vector<VrelResolved>& vrels) {
  if (vrels.size() >= 2) sort_vrels_by_anchor_path(vrels);
}

}  // namespace

std::uint64_t percentile_ms(const std::vector<std::uint64_t>& sorted_us, double p) {
  if (sorted_us.empty()) return 0;
  const auto index = static_cast<std::size_t>(static_cast<double>(sorted_us.size() - 1) * p);
  return (sorted_us[index] + 500) / 1000;
}

Result<StaleScan> stale_scan(const git::Repository& repo, std::string_view root, ScanRequest request) {
  const ResolveOptions& options = request.options;
  // The counters count this pass alone.
  perf::reset(perf::Run::pass);
  // The status probe the engine state waits for runs while the vrel files load.
  auto probe = request.known_status ? EngineState::EarlyProbe() : EngineState::start_probe(repo, options.examined);

  // The vrels; those in a merge conflict are the stale command's to add.
  vrel::read::Loaded loaded = TRY([&]() -> Result<vrel::read::Loaded> {
    auto span = perf::span("resolver.read-vrel-files");
    if (request.loaded) return std::move(*request.loaded);
    return vrel::read::load_all_vrels_in(repo, root);
  }());

  // The engine state: HEAD, the layers and what the status probe vouches for.
  EngineState state = TRY([&] {
    auto span = perf::span("resolver.engine-state-new");
    if (request.known_status)
      return EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold,
                                                   *request.known_status);
    return EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold, std::move(probe));
  }());

  // An error from here on drops the state unfinished: a failed pass
  // prints none of its warnings.
  if (request.collect_trace) state.session.trace_rows.emplace();
  if (request.attributes) state.content.share_attributes(request.attributes);
  TRY(state.session.build_reverse_walk(repo, loaded.vrels));

  // The staged blobs of the anchored paths are read on other threads while
  // this one resolves.
  {
    std::vector<const std::string*> paths;
    for (const auto& [name, vrel] : loaded.vrels)
      for (const auto& [id, a] : vrel.anchors) paths.push_back(&a.path);
    state.read_ahead(repo, std::move(paths));
  }

  // Every vrel resolved in turn; only those with a drifted anchor are kept.
  StaleScan out;
  std::vector<VrelResolved> kept;
  std::uint64_t skip_test_ns = 0;
  {
    auto span = perf::span("resolver.resolve-stale-vrels");
    for (const auto& [name, vrel] : loaded.vrels) {
      if (!request.collect_trace) {
        const auto started = std::chrono::steady_clock::now();
        (void)can_skip_clean_head(vrel);
        skip_test_ns += perf::elapsed_ns(started);
      }
      VrelResolved resolved = TRY(resolve_loaded_vrel_with_state(repo, state, vrel, options));
      if (request.keep_every_vrel) {
        if (anchor::is_drifted(resolved)) kept.push_back(resolved);
        out.every_vrel.push_back(std::move(resolved));
      } else if (anchor::is_drifted(resolved)) {
        kept.push_back(std::move(resolved));
      }
    }
  }

  state.end_read_ahead();

  // The pass's counters and the spread of the time per anchor.
  report_pass_counters(state.session, skip_test_ns / 1000);
  std::vector<std::uint64_t> durations = std::move(state.session.anchor_durations_us);
  state.session.anchor_durations_us.clear();
  std::sort(durations.begin(), durations.end());
  perf::counter("resolve-anchor.p50-ms", percentile_ms(durations, 0.50));
  perf::counter("resolve-anchor.p95-ms", percentile_ms(durations, 0.95));
  perf::note(
      "session.group-legend: session.* counts in-process state and subroutine calls; cache.* names L1/L2 "
      "hit/miss, wall-clock (us), and byte volume; resolve-anchor.* names per-anchor distribution");

  // The warnings are printed here, once: the state then has none left.
  if (state.session.trace_rows) out.trace = std::move(*state.session.trace_rows);
  state.session.trace_rows.reset();
  out.warnings = state.closing_warnings(repo);
  for (const auto& line : out.warnings) std::fprintf(stderr, "%s\n", line.c_str());
  state.picture.index_trailer.reset();  // checked once, above
  state.leave_memos_to_exit();
  if (request.retain_layers) out.layers = std::move(state).finish_retaining_layers(repo);
  else std::move(state).finish(repo);
  if (request.keep_loaded_vrels) out.corpus = std::move(loaded);

  // In the order every report prints them: by their anchored paths.
  sort_if_several(kept);
  out.vrels = std::move(kept);
  return out;
}

Result<std::vector<VrelResolved>> stale_vrels(const git::Repository& repo, std::string_view root,
                                              const ResolveOptions& options) {
  return std::move(TRY(stale_scan(repo, root, ScanRequest{options})).vrels);
}

RetainedScan retained(StaleScan scan) {
  return RetainedScan{std::move(scan.vrels), std::move(scan.layers), std::nullopt, std::move(scan.corpus)};
}

Result<RetainedScan> stale_vrels_retaining_source_layers(const git::Repository& repo, std::string_view root,
                                                         const ResolveOptions& options) {
  ScanRequest request{options};
  request.retain_layers = true;
  request.keep_loaded_vrels = true;
  return retained(TRY(stale_scan(repo, root, std::move(request))));
}

Result<TracedScan> stale_vrels_with_trace(const git::Repository& repo, std::string_view root,
                                          const ResolveOptions& options) {
  ScanRequest request{options};
  request.collect_trace = true;
  StaleScan scan = TRY(stale_scan(repo, root, std::move(request)));
  return TracedScan{std::move(scan.vrels), std::move(scan.trace)};
}

}  // namespace resolver::engine
