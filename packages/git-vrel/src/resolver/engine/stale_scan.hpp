#pragma once
// The stale scan: every vrel under the root resolved in one pass, keeping
// those with an anchor that is not Fresh, sorted for the reports.
//
// The two full-scan entries offer the request to the result cache first. The
// cache sits above the engine, so the commands hand it in; without one, or
// when it declines, the uncached pipeline runs.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/engine_state.hpp"
#include "resolver/engine/resolve_options.hpp"
#include "vrel/read.hpp"

namespace resolver::engine {

using anchor::VrelResolved;
using anchor::WholeResult;

// What the result cache answers to a full scan: the drifted vrels (in no
// particular order) and, when it knows them, the anchor totals of every vrel
// file; or a refusal with its reason.
struct CacheHit {
  std::vector<VrelResolved> vrels;
  std::optional<WholeResult> whole;
};
struct CacheFallback {
  std::string reason;
};
using CacheAnswer = std::variant<CacheHit, CacheFallback>;
using ResultCache =
    std::function<Result<CacheAnswer>(const git::Repository&, std::string_view root, const ResolveOptions&)>;

// What the uncached pipeline gives: the drifted vrels, sorted; the per-anchor
// trace (empty unless asked for); the layers and the vrels as the pass loaded
// them (only when asked to retain them), so that a command counting or
// rewriting the vrels does not read every vrel file a second time.
struct StaleScan {
  std::vector<VrelResolved> vrels;
  std::vector<perf::TraceRow> trace;
  std::optional<SourceLayers> layers;
  std::optional<vrel::read::Loaded> corpus;
  // For the result cache only: every loaded vrel's result (drifted or
  // not, in load order) and the closing warnings, which are then not printed.
  std::vector<VrelResolved> resolved;
  std::vector<std::string> warnings;
};

// The uncached pipeline. Resets and prints the pass's counters (timing lines
// only while timing is on), then the collected warnings (or, `for_cache`,
// hands them back with every vrel's result). `known_status`, when given, is
// the answer of the status probe the caller ran for the same layers, which
// the pass then takes instead of asking `git status` again. Errors: loading
// the vrels, making the engine state (an unborn HEAD), the reverse walk, any
// anchor's resolution; the pass then prints no warnings. `loaded_ahead`,
// when given, is the load of the vrel files the caller made already
// (`vrel::read::load_all_vrels_in` over the same root), taken instead of
// loading them again.
Result<StaleScan> stale_vrels_inner(const git::Repository& repo, std::string_view root,
                                    const ResolveOptions& options, bool collect_trace, bool retain,
                                    bool for_cache = false, const layers::LayerStatus* known_status = nullptr,
                                    vrel::read::Loaded* loaded_ahead = nullptr);

// The drifted vrels, sorted.
Result<std::vector<VrelResolved>> stale_vrels(const git::Repository& repo, std::string_view root,
                                              const ResolveOptions& options, const ResultCache& cache = {});

// The drifted vrels with what `--fix` and the human report need: the layers
// and the loaded vrels when the pipeline ran, the cache's whole result when it
// answered.
struct RetainedScan {
  std::vector<VrelResolved> vrels;
  std::optional<SourceLayers> layers;
  std::optional<WholeResult> whole;
  std::optional<vrel::read::Loaded> corpus;
};
Result<RetainedScan> stale_vrels_retaining_source_layers(const git::Repository& repo, std::string_view root,
                                                         const ResolveOptions& options,
                                                         const ResultCache& cache = {});

// The drifted vrels and one trace row per anchor, in resolution order; never
// asks the cache.
struct TracedScan {
  std::vector<VrelResolved> vrels;
  std::vector<perf::TraceRow> trace;
};
Result<TracedScan> stale_vrels_with_trace(const git::Repository& repo, std::string_view root,
                                          const ResolveOptions& options);

// "resolve-anchor.p50-ms" and the like: the value at index floor((n - 1) * p)
// of the ascending durations, in whole milliseconds rounded half up; 0 for none.
std::uint64_t percentile_ms(const std::vector<std::uint64_t>& sorted_us, double p);

}  // namespace resolver::engine
