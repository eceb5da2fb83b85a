// Rendering the stale report of a large drift: 2,000 vrels of 5 anchors,
// each anchor drifting in the work tree and in HEAD (20,000 findings), in the
// human block form and as JSON, JUnit and porcelain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "cli/stale_output/human.hpp"
#include "cli/stale_output/json.hpp"
#include "cli/stale_output/junit.hpp"
#include "cli/stale_output/porcelain.hpp"
#include "types/vrel.hpp"

namespace {

namespace a = resolver::engine::anchor;
using namespace cli::stale_output;

// Builds one large report in memory and times four renderers turning it into a string. The report
// is shared and const, so each format works on identical findings, and no repository or file is
// touched.
bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

// The static local is built on the first call and kept for the rest of the process, so later
// benchmarks get it at no cost.
const StaleReport& big_report() {
  static const StaleReport report = [] {
    const int vrels = smoke_run() ? 50 : 2000;
    std::vector<VrelResolved> results;
    for (int v = 0; v < vrels; ++v) {
      VrelResolved vrel{"team/vrel-" + std::to_string(v), "Why this coupling exists.\n", {}, false};
      for (int i = 0; i < 5; ++i) {
        a::AnchorResolved r;
        r.anchored = {"src/module_" + std::to_string(v) + "/file_" + std::to_string(i) + ".rs",
                      vrel_core::LineRange{10u + i, 20u + i}, std::string(40, 'a')};
        r.anchor_id = types::anchor_id(vrel.name, r.anchored.path, r.anchored.extent);
        // The current location equals the anchored one, so each finding is a change in place and
        // not a move.
        r.current = a::AnchorLocation{r.anchored.path, r.anchored.extent, std::nullopt};
        r.status = a::status::Changed{};
        r.source = a::Layer::Worktree;
        // Two layers per anchor double the findings: 2000 vrels x 5 anchors x 2 layers = 20,000,
        // or 500 in a smoke run.
        r.layer_sources = {a::Layer::Worktree, a::Layer::Head};
        vrel.anchors.push_back(std::move(r));
      }
      results.push_back(std::move(vrel));
    }
    return make_report(std::move(results));
  }();
  return report;
}

template <std::string (*Render)(const StaleReport&)>
void BM_Render(benchmark::State& state) {
  // Fetched before the loop, so building the report is not timed even for whichever renderer runs
  // first.
  const auto& report = big_report();
  for (auto _ : state) benchmark::DoNotOptimize(Render(report));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * report.findings.size()));
}

BENCHMARK(BM_Render<render_human>)->Name("stale_render/human")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<render_json>)->Name("stale_render/json")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<render_junit>)->Name("stale_render/junit")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render<render_porcelain>)->Name("stale_render/porcelain")->Unit(benchmark::kMillisecond);

}  // namespace
