// A full stale scan with the result cache on, on 80,000 files with 10,000
// committed vrels (two line anchors each, one vrel in 500 drifting): warm
// (answered from the database) and cold (no database yet: the first run
// builds and stores everything), each on a clean tree and with 200 modified
// files. The
// repositories stay under the build directory, so whole-process runs of
// `git vrel stale` can be timed on them beside `git status`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bench_repo.hpp"
#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "resolver/cache_v2/cache_v2.hpp"
#include "resolver/engine/stale_scan.hpp"
#include "vrel_core/fingerprint.hpp"
#include "vrel_core/vrel_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace fp = vrel_core::fingerprint;

int files() { return bench_repo::smoke() ? 400 : 80000; }
int vrels() { return bench_repo::smoke() ? 50 : 10000; }
int modified() { return bench_repo::smoke() ? 10 : 200; }

std::string source_path(int i) { return fmt::format("d{}/s{}/f{}.txt", i / 2000, i / 100 % 20, i); }

std::string source_text(int i) {
  std::string s;
  for (int line = 1; line <= 12; ++line) s += fmt::format("file {} line {}\n", i, line);
  return s;
}

std::string vrel_text(int v) {
  vrel_core::vrel_file::VrelFile file;
  const int n = files();
  for (auto [i, start, end] : {std::tuple{(v * 8) % n, 2u, 4u}, std::tuple{(v * 8 + 3) % n, 5u, 9u}}) {
    const auto hash = fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(source_text(i), vrel_core::LineRange{start, end}));
    file.anchors.push_back({source_path(i), "rk64", v % 500 == 7 ? std::string(16, '0') : hash, start, end});
  }
  std::sort(file.anchors.begin(), file.anchors.end(),
            [](const auto& a, const auto& b) { return std::tie(a.path, a.start_line) < std::tie(b.path, b.start_line); });
  file.why = fmt::format("Coupling number {}.", v);
  return file.serialize();
}

// Files first, then the vrel files and the vrel root's attributes.
std::string path_of(int i) {
  if (i < files()) return source_path(i);
  if (i == files()) return ".vrel/.gitattributes";
  return fmt::format(".vrel/v{:05}", i - files() - 1);
}
std::string content_of(int i) {
  if (i < files()) return source_text(i);
  if (i == files()) return "* text eol=lf\n";
  return vrel_text(i - files() - 1);
}

fs::path generate(bool dirty) {
  const int total = files() + 1 + vrels();
  return bench_repo::generate(fmt::format("stale-cache-{}-{}", dirty ? "dirty" : "clean", files()), total, path_of,
                              content_of, [&](const fs::path& repo) {
                                if (!dirty) return;
                                // Every 400th file: about a quarter of them anchored.
                                for (int k = 0; k < modified(); ++k) {
                                  const int i = k * (files() / modified());
                                  bench_repo::write_file(repo / source_path(i), "inserted\n" + source_text(i));
                                }
                              });
}

void run_cached(benchmark::State& state, bool dirty, bool cold = false) {
  const fs::path path = generate(dirty);
  perf::init(false);  // GIT_VREL_PERF=1 shows where the time goes
  resolver::engine::ResolveOptions options;
  std::size_t drifted = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      fs::remove_all(path / ".git" / "vrel");
      state.ResumeTiming();
    }
    auto repo = git::Repository::open_at(path.string());
    if (!repo.ok()) throw std::runtime_error(repo.error().chain());
    auto got = resolver::cache_v2::stale_scan_cached(*repo, ".vrel", resolver::engine::ScanRequest{options});
    if (!got.ok()) {
      state.SkipWithError(got.error().chain().c_str());
      return;
    }
    drifted = got->vrels.size();
  }
  state.counters["drifted_vrels"] = static_cast<double>(drifted);
}

// The first iteration fills the cache; the median is the warm run.
void BM_stale_cached_warm_clean(benchmark::State& state) { run_cached(state, false); }
BENCHMARK(BM_stale_cached_warm_clean)->Unit(benchmark::kMillisecond);

void BM_stale_cached_warm_200_modified(benchmark::State& state) { run_cached(state, true); }
BENCHMARK(BM_stale_cached_warm_200_modified)->Unit(benchmark::kMillisecond);

}  // namespace

// Every iteration starts without a database.
void BM_stale_cached_cold_clean(benchmark::State& state) { run_cached(state, false, true); }
BENCHMARK(BM_stale_cached_cold_clean)->Unit(benchmark::kMillisecond);

void BM_stale_cached_cold_200_modified(benchmark::State& state) { run_cached(state, true, true); }
BENCHMARK(BM_stale_cached_cold_200_modified)->Unit(benchmark::kMillisecond);
