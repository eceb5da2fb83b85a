/*
 * Answers path queries from one stale scan. The run scans all vrels, reads the queries, renders
 * every row into one string and writes it once. Rendering goes through the whole result list for
 * each query, so an anchor selected by two queries gets two rows.
 */
#include "cli/stale_output/batch.hpp"

#include <fmt/format.h>

#include "cli/output/output.hpp"
#include "cli/stale_output/full_scan.hpp"
#include "cli/stale_output/stale.hpp"
#include "perf/perf.hpp"

namespace cli::stale_output {

namespace {

namespace status = resolver::engine::anchor::status;
using resolver::engine::anchor::AnchorResolved;

// A pending anchor passes the drift test too, so it has to be excluded separately.
bool answers_queries(const AnchorResolved& a) {
  return resolver::engine::anchor::is_drifted(a) && !std::holds_alternative<status::ResolvedPendingCommit>(a.status);
}

bool selects(const show::MergedBatchFilter& query, const AnchorResolved& a) {
  // Paths are compared whole: a query for "src" does not select an anchor in "src/a.rs".
  if (a.anchored.path != query.path) return false;
  if (vrel_core::is_whole_file(a.anchored.extent)) return !query.ranges;
  return query.selects_lines(vrel_core::extent_start(a.anchored.extent), vrel_core::extent_end(a.anchored.extent));
}

}  // namespace

std::string render_batch_rows(const std::vector<resolver::engine::anchor::VrelResolved>& results,
                              const std::vector<show::MergedBatchFilter>& queries) {
  std::string out;
  for (const auto& query : queries)
    for (const auto& vrel : results)
      for (const auto& a : vrel.anchors)
        if (answers_queries(a) && selects(query, a))
          out += fmt::format("{}\t{}\t{}-{}\n", vrel.name, a.anchored.path, vrel_core::extent_start(a.anchored.extent),
                             vrel_core::extent_end(a.anchored.extent));
  return out;
}

CommandResult run_stale_batch(const git::Repository& repo, const StaleArgs& args, const vrel_root::VrelRoot& root) {
  auto span = perf::span("stale.batch-porcelain");
  // `--since` is not read here.
  const auto options = resolve_options(args);
  // The lambda limits the inner span to the scan, so reading and answering the queries count only
  // towards the outer one.
  auto results = TRY([&] {
    auto engine = perf::span("stale.batch-run-engine");
    return scan_all_vrels(repo, root.path, options);
  }());
  const auto queries = TRY(show::read_batch_queries());
  write_stdout(render_batch_rows(results, queries));
  return 0;
}

}  // namespace cli::stale_output
