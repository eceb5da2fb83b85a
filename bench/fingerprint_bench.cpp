// rk64 over whole texts, line ranges through a LineIndex, and the content scans.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "vrel_core/content_scan.hpp"
#include "vrel_core/fingerprint.hpp"
#include "vrel_core/line_index.hpp"

namespace {

using namespace vrel_core::fingerprint;

bool smoke() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

// Source-like text: lines of 10-90 printable characters, with some UTF-8.
std::string make_text(std::size_t bytes) {
  std::mt19937 rng(42);
  std::string s;
  s.reserve(bytes + 128);
  while (s.size() < bytes) {
    std::size_t len = 10 + rng() % 80;
    for (std::size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(' ' + rng() % 94));
    if (rng() % 16 == 0) s += "\xc3\xa9";
    s.push_back('\n');
  }
  return s;
}

std::size_t text_size() { return smoke() ? 64 * 1024 : 64 * 1024 * 1024; }

void BM_rk64_whole_text(benchmark::State& state) {
  std::string text = make_text(text_size());
  for (auto _ : state) benchmark::DoNotOptimize(rk64(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_rk64_whole_text);

// The whole text as one line range without an index: line walk, CR and
// UTF-8 checks, then the hash.
void BM_fingerprint_all_lines(benchmark::State& state) {
  std::string text = make_text(text_size());
  for (auto _ : state)
    benchmark::DoNotOptimize(cheap_fingerprint_with_extent(text, vrel_core::LineRange{1, 0xFFFFFFFFu}));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_fingerprint_all_lines);

void BM_line_index_build(benchmark::State& state) {
  std::string text = make_text(text_size());
  for (auto _ : state) benchmark::DoNotOptimize(LineIndex::build(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_line_index_build);

// A range of `state.range(0)` lines through an index, without and with its
// prefix tables: the second stays flat as the range grows.
void range_through_index(benchmark::State& state, bool tables) {
  std::string text = make_text(smoke() ? 64 * 1024 : 16 * 1024 * 1024);
  auto index = LineIndex::build(text);
  if (tables) (void)index->prefix_tables();
  const auto height = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t lines = index->line_count();
  std::uint32_t start = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cheap_fingerprint_indexed(*index, vrel_core::LineRange{start, start + height - 1}));
    start = start + 7919 > lines - height ? 1 : start + 7919;
  }
}
void BM_range_indexed_no_tables(benchmark::State& state) { range_through_index(state, false); }
void BM_range_indexed_tables(benchmark::State& state) { range_through_index(state, true); }
BENCHMARK(BM_range_indexed_no_tables)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_range_indexed_tables)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// Relocating a 20-line window in one file: with a fresh index each time (the
// tables are built inside), and over an index whose tables exist.
void BM_scan_fresh_index(benchmark::State& state) {
  std::string text = make_text(smoke() ? 64 * 1024 : 4 * 1024 * 1024);
  const std::uint64_t target = cheap_fingerprint_with_extent(text, vrel_core::LineRange{500, 519});
  for (auto _ : state) {
    std::vector<NamedText> files = {{"f", text}};
    benchmark::DoNotOptimize(scan_for_content_hash_rk64(files, target, vrel_core::LineRange{1, 20}, 1));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_scan_fresh_index);

void BM_scan_built_tables(benchmark::State& state) {
  std::string text = make_text(smoke() ? 64 * 1024 : 4 * 1024 * 1024);
  auto index = LineIndex::build(text);
  (void)index->prefix_tables();
  const std::uint64_t target = cheap_fingerprint_indexed(*index, vrel_core::LineRange{500, 519});
  std::vector<IndexedText> files = {{"f", &*index}};
  for (auto _ : state) benchmark::DoNotOptimize(scan_indexed_rk64(files, target, vrel_core::LineRange{1, 20}, 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_scan_built_tables);

// Text with CR LF line ends takes the decoded path.
void BM_scan_crlf(benchmark::State& state) {
  std::string text = make_text(smoke() ? 64 * 1024 : 4 * 1024 * 1024);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  const std::uint64_t target = cheap_fingerprint_with_extent(crlf, vrel_core::LineRange{500, 519});
  auto index = LineIndex::build(crlf);
  std::vector<IndexedText> files = {{"f", &*index}};
  for (auto _ : state) benchmark::DoNotOptimize(scan_indexed_rk64(files, target, vrel_core::LineRange{1, 20}, 1));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * crlf.size()));
}
BENCHMARK(BM_scan_crlf);

}  // namespace
