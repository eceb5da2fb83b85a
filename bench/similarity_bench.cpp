// Line-set similarity of an anchored block against candidate windows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "vrel_core/similarity.hpp"

namespace {

using vrel_core::similarity::jaccard_similarity;

// Generates two blocks of pseudo-random lines and times jaccard_similarity() on them, at 16 lines
// and at a larger size. Fixed seeds make the blocks the same on every run, and the messy variant
// draws the same numbers as the clean one, so the two differ only in indentation, trailing blanks
// and line ends.
std::string make_lines(std::size_t count, std::uint32_t seed, bool messy) {
  std::mt19937 rng(seed);
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    if (messy) s += "    ";
    s += "let value_" + std::to_string(rng() % (count / 2 + 1)) + " = compute(" + std::to_string(rng() % 97) + ");";
    s += messy ? "  \r\n" : "\n";
  }
  return s;
}

// Two blocks of `range(0)` lines sharing about half their lines.
void similarity(benchmark::State& state, bool messy) {
  const auto lines = static_cast<std::size_t>(state.range(0));
  std::string a = make_lines(lines, 1, messy), b = make_lines(lines, 2, messy);
  for (auto _ : state) benchmark::DoNotOptimize(jaccard_similarity(a, b));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (a.size() + b.size())));
}
void BM_jaccard_clean(benchmark::State& state) { similarity(state, false); }
void BM_jaccard_messy(benchmark::State& state) { similarity(state, true); }

// Defined above the registrations because they read it during static initialisation, which follows
// definition order within a file.
const int MAX_LINES = std::getenv("GIT_VREL_BENCH_SMOKE") ? 64 : 4096;
BENCHMARK(BM_jaccard_clean)->Arg(16)->Arg(MAX_LINES);
BENCHMARK(BM_jaccard_messy)->Arg(16)->Arg(MAX_LINES);

}  // namespace
