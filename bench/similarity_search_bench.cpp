// The near-match scan: one anchored block of 20 lines against every window
// of 50 candidate files of 10,000 lines, with the window sliding (each line
// enters and leaves once), next to comparing each window afresh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_repo.hpp"
#include "vrel_core/similarity.hpp"
#include "vrel_core/text.hpp"

namespace {

using vrel_core::similarity::WindowSimilarity;

constexpr std::uint32_t kHeight = 20;
int files() { return bench_repo::smoke() ? 2 : 50; }
int lines_per_file() { return bench_repo::smoke() ? 200 : 10000; }

std::string candidate(int f) {
  std::string s;
  for (int i = 0; i < lines_per_file(); ++i) s += fmt::format("    let v{} = compute({}, {});\n", (i * 7 + f) % 613, i % 97, f);
  return s;
}

void BM_window_similarity_sliding(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int f = 0; f < files(); ++f) texts.push_back(candidate(f));
  const std::string block = candidate(99).substr(0, 20 * 32);
  const auto needle = vrel_core::text::split_lines(block);
  for (auto _ : state) {
    WindowSimilarity similarity(needle);
    std::size_t near = 0;
    for (const auto& t : texts)
      for (double s : similarity.scan(vrel_core::text::split_lines(t), kHeight)) near += s >= 0.5;
    benchmark::DoNotOptimize(near);
  }
  state.counters["lines"] = files() * lines_per_file();
  state.counters["lines_per_second"] =
      benchmark::Counter(files() * lines_per_file(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_window_similarity_sliding)->Unit(benchmark::kMillisecond);

// The same over one file only, each window joined and compared on its own.
void BM_window_similarity_each_window_afresh(benchmark::State& state) {
  const std::string text = candidate(0);
  const auto lines = vrel_core::text::split_lines(text);
  const std::string block = candidate(99).substr(0, 20 * 32);
  for (auto _ : state) {
    std::size_t near = 0;
    for (std::size_t w = 0; w + kHeight <= lines.size(); ++w) {
      std::string window;
      for (std::size_t k = w; k < w + kHeight; ++k) window.append(lines[k]).push_back('\n');
      near += vrel_core::similarity::jaccard_similarity(block, window) >= 0.5;
    }
    benchmark::DoNotOptimize(near);
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_window_similarity_each_window_afresh)->Unit(benchmark::kMillisecond);

}  // namespace
