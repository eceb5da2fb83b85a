#pragma once
// The stale scan: every vrel under the root resolved in one pass, keeping
// those with an anchor that is not Fresh, sorted for the reports.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/attributes.hpp"
#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "resolver/layers/status.hpp"
#include "vrel/read.hpp"

namespace resolver::engine {

using anchor::VrelResolved;
using anchor::WholeResult;

// What a caller asks of one scan.
struct ScanRequest {
  ResolveOptions options;
  // One timing row per anchor, in resolution order.
  bool collect_trace = false;
  // Keep the layers the pass read (for a caller that rewrites vrel files
  // over them).
  bool retain_layers = false;
  // Keep the vrels as the pass loaded them, so that a command counting them
  // does not read every vrel file again.
  bool keep_loaded_vrels = false;
  // Keep the result of every vrel, drifted or not, in load order.
  bool keep_every_vrel = false;
  // What the status probe answered a caller that ran it for the same
  // layers, or how it failed: the pass takes it and never asks `git status`
  // again (a probe that timed out is not waited for twice).
  const Result<layers::LayerStatus>* known_status = nullptr;
  // The vrel files as the caller loaded them (`vrel::read::load_all_vrels_in`
  // over the same root), taken instead of loading them again.
  std::optional<vrel::read::Loaded> loaded;
  // The run's memo of attribute answers, when the caller looks paths up
  // beside the pass too: each path is then looked up once.
  std::shared_ptr<git::AttributeMemo> attributes;
};

// What the pass gives: the drifted vrels, sorted; the per-anchor trace;
// the layers and the loaded vrels, every vrel's result, as asked for; and
// the warning lines it printed when it ended, in order.
struct StaleScan {
  std::vector<VrelResolved> vrels;
  std::vector<perf::TraceRow> trace;
  std::optional<SourceLayers> layers;
  std::optional<vrel::read::Loaded> corpus;
  std::vector<VrelResolved> every_vrel;
  std::vector<std::string> warnings;
};

// The pass. Resets and prints the pass's counters (timing lines only while
// timing is on), then the collected warnings. Errors: loading the vrels,
// making the engine state (an unborn HEAD), the reverse walk, any anchor's
// resolution; the pass then prints no warnings.
Result<StaleScan> stale_scan(const git::Repository& repo, std::string_view root, ScanRequest request);

// The drifted vrels, sorted.
Result<std::vector<VrelResolved>> stale_vrels(const git::Repository& repo, std::string_view root,
                                              const ResolveOptions& options);

// The drifted vrels with what `--fix` and the human report need: the layers
// and the loaded vrels the pass kept. A caller that answers from elsewhere
// fills `whole` (every vrel's anchor totals) in their place.
struct RetainedScan {
  std::vector<VrelResolved> vrels;
  std::optional<SourceLayers> layers;
  std::optional<WholeResult> whole;
  std::optional<vrel::read::Loaded> corpus;
};
Result<RetainedScan> stale_vrels_retaining_source_layers(const git::Repository& repo, std::string_view root,
                                                         const ResolveOptions& options);
// The same from a finished pass.
RetainedScan retained(StaleScan scan);

// The drifted vrels and one trace row per anchor, in resolution order.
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
