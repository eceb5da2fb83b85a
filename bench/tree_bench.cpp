// The impact tree on a densely coupled corpus: 200 vrels each anchoring 8 of
// 60 files (a sparse smoke run uses fewer). One root file at depth 1 finishes;
// at the default depth 3 the run meets the clique ceiling and stops. Both
// figures include building the co-anchoring graph; the depth-1 one renders too.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <fmt/format.h>

#include "cli/tree/tree.hpp"

namespace {

bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

std::uint64_t next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

const vrel::LoadedVrels& corpus() {
  static const vrel::LoadedVrels vrels = [] {
    const std::size_t count = smoke_run() ? 40 : 200, files = 60, per_vrel = smoke_run() ? 3 : 8;
    std::uint64_t seed = 1;
    vrel::LoadedVrels out;
    for (std::size_t v = 0; v < count; ++v) {
      types::Vrel vrel;
      vrel.name = fmt::format("v{:04}", v);
      std::vector<bool> taken(files, false);
      for (std::size_t a = 0; a < per_vrel;) {
        std::size_t f = next(seed) % files;
        if (taken[f]) continue;
        taken[f] = true;
        ++a;
        types::Anchor anchor;
        anchor.path = fmt::format("src/mod{}/file{:03}.rs", f / 10, f);
        std::uint32_t start = 1 + static_cast<std::uint32_t>(next(seed) % 200);
        anchor.extent = types::LineRange{start, start + 5};
        vrel.anchors.emplace_back(types::anchor_id(vrel.name, anchor.path, anchor.extent), anchor);
      }
      out.emplace_back(vrel.name, std::move(vrel));
    }
    return out;
  }();
  return vrels;
}

void BM_TreeOneLevel(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto graph = cli::tree::CoAnchorGraph::build(corpus());
    auto tree = cli::tree::build_tree(graph, {"src/mod0/file000.rs"}, 1);
    if (!tree.ok()) {
      state.SkipWithError("tree failed");
      return;
    }
    bytes = cli::tree::render_human(*tree, cli::terminal::Shown{}).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TreeOneLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeDefaultDepth(benchmark::State& state) {
  bool stopped = false;
  for (auto _ : state) {
    auto graph = cli::tree::CoAnchorGraph::build(corpus());
    auto tree = cli::tree::build_tree(graph, {"src/mod0/file000.rs"}, 3);
    stopped = !tree.ok();
    benchmark::DoNotOptimize(stopped);
  }
  state.counters["stopped_at_ceiling"] = stopped ? 1 : 0;
}
BENCHMARK(BM_TreeDefaultDepth)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
