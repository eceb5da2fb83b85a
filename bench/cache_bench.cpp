// The caches on the warm path of a repeated `stale` run: drift-locus lookups
// answered from memory and from entry files, the result cache's records
// decoded and its baseline and overlay tables stored and loaded at the size
// of 10,000 vrels of 3 anchors with 200 drifting ones, and the ordering of
// 10,000 results.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "resolver/cache/cache.hpp"
#include "resolver/cache_v2/baseline.hpp"
#include "resolver/cache_v2/dto.hpp"
#include "resolver/cache_v2/overlay.hpp"
#include "resolver/engine/ordering.hpp"

namespace {

namespace fs = std::filesystem;
namespace rec = resolver::engine::anchor;
using resolver::cache::Cache;
using resolver::cache::DriftLocusKey;
using resolver::cache::EncodedDriftLocus;
using resolver::cache::Kind;
namespace cache_v2 = resolver::cache_v2;

// Times cache lookups, record decoding, database round trips and a sort on made-up data, at a
// reduced size when GIT_VREL_BENCH_SMOKE is set, even to an empty value. The drift-locus
// benchmarks first fill a cache and then time lookups of the same keys. The result-cache ones
// share one table of generated vrels, built on first use. Each scratch directory is declared
// before the cache or database that uses it, so it is removed only after that object is destroyed.
bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }
int vrel_count() { return smoke_run() ? 100 : 10000; }
int drifting_count() { return smoke_run() ? 10 : 200; }

// A directory removed when the benchmark ends.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the chosen name over the trailing X characters, so it needs a writable
    // buffer, not a literal or a temporary.
    std::string tmpl = (fs::temp_directory_path() / "git-vrel-bench-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing a filesystem error, which must not
    // escape a destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Only the path depends on i, so different numbers give different keys while the other fields stay
// equal.
DriftLocusKey key(int i) {
  DriftLocusKey k;
  k.path = fmt::format("src/module_{}/file.rs", i);
  k.blob = std::string(40, 'a');
  k.start = 10;
  k.end = 20;
  k.copy_detection = 1;
  k.rename_budget = 1000;
  return k;
}

// The compute callback passed with each lookup. It returns a fixed value at once, so even the
// filling pass costs little beyond the cache's own work.
const Cache::Compute kNoLocus = [] { return Result<EncodedDriftLocus>(EncodedDriftLocus{3, std::string(40, '0')}); };

void BM_DriftLocusFromMemory(benchmark::State& state) {
  ScratchDir dir;
  auto cache = std::move(Cache::open_with(dir.path(), std::nullopt)).value();
  const int n = smoke_run() ? 100 : 1000;
  std::vector<DriftLocusKey> keys;
  for (int i = 0; i < n; ++i) keys.push_back(key(i));
  // Fills the cache before timing starts. The timed loop then asks the same cache object for the
  // same keys.
  for (const auto& k : keys) (void)cache.get_or_insert_with(Kind::DriftLocus, k, kNoLocus);
  for (auto _ : state)
    for (const auto& k : keys) benchmark::DoNotOptimize(cache.get_or_insert_with(Kind::DriftLocus, k, kNoLocus));
  // One iteration makes n lookups, so the reported rate is per lookup, not per pass over the keys.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DriftLocusFromMemory)->Name("drift_locus/memory_hit");

void BM_DriftLocusFromFiles(benchmark::State& state) {
  ScratchDir dir;
  const int n = smoke_run() ? 100 : 1000;
  std::vector<DriftLocusKey> keys;
  for (int i = 0; i < n; ++i) keys.push_back(key(i));
  {
    // This cache lives only in the inner block: it is gone before timing starts, and what later
    // caches can find is what it left in the directory.
    auto cache = std::move(Cache::open_with(dir.path(), std::nullopt)).value();
    for (const auto& k : keys) (void)cache.get_or_insert_with(Kind::DriftLocus, k, kNoLocus);
  }
  for (auto _ : state) {
    // Opening is part of the measured time. A new object in each iteration, asked once per key,
    // keeps lookups from being answered by what an earlier iteration held in memory.
    auto cache = std::move(Cache::open_with(dir.path(), std::nullopt)).value();  // a new run
    for (const auto& k : keys) benchmark::DoNotOptimize(cache.get_or_insert_with(Kind::DriftLocus, k, kNoLocus));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DriftLocusFromFiles)->Name("drift_locus/file_hit");

rec::AnchorResolved anchor(int v, int i, bool drifting) {
  rec::AnchorResolved a;
  a.anchored = {fmt::format("src/module_{}/file_{}.rs", v % 997, i), vrel_core::LineRange{10u + i, 20u + i},
                std::string(40, 'b')};
  a.anchor_id = fmt::format("team/vrel-{}:{}:L{}-L{}", v, a.anchored.path, 10 + i, 20 + i);
  // The current place equals the anchored one even for a drifting anchor; only the status and the
  // source layers tell the two kinds apart.
  a.current = a.anchored;
  a.status = rec::status::Fresh{};
  if (drifting) {
    a.status = rec::status::Changed{};
    a.source = rec::Layer::Head;
    a.layer_sources = {rec::Layer::Head};
  }
  return a;
}

// Every committed vrel with all its anchors; the first few drifting.
const std::vector<rec::VrelResolved>& all_vrels() {
  static const std::vector<rec::VrelResolved> vrels = [] {
    std::vector<rec::VrelResolved> out;
    for (int v = 0; v < vrel_count(); ++v) {
      rec::VrelResolved vr{fmt::format("team/vrel-{}", v), "Why these belong together.\n", {}, false};
      // Just the first anchor of each of the first drifting_count() vrels drifts: 200 of 30,000
      // anchors at full size, 10 of 300 in a smoke run.
      for (int i = 0; i < 3; ++i) vr.anchors.push_back(anchor(v, i, v < drifting_count() && i == 0));
      out.push_back(std::move(vr));
    }
    return out;
  }();
  return vrels;
}

void BM_WholeResultDecode(benchmark::State& state) {
  rec::WholeResult whole{all_vrels(), {}};
  // Pairs each vrel name with its anchor count, here 3, before the record is encoded. Encoding
  // stays outside the timed loop.
  for (const auto& v : whole.vrels) whole.vrel_anchor_totals.emplace_back(v.name, v.anchors.size());
  const std::string bytes = *cache_v2::dto::encode_whole_result(whole);
  for (auto _ : state) benchmark::DoNotOptimize(cache_v2::dto::decode_whole_result(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WholeResultDecode)->Name("result_cache/whole_result_decode")->Unit(benchmark::kMillisecond);

// Returns the same field values on every call, so the load below asks for the key that was stored.
cache_v2::keys::CommittedKey committed_key() {
  cache_v2::keys::CommittedKey k;
  k.source_tree_key = std::string(40, '1');
  k.vrel_tree_key = std::string(40, '2');
  k.vrel_root = ".vrel";
  return k;
}

void BM_BaselineStore(benchmark::State& state) {
  ScratchDir dir;
  auto db = std::move(cache_v2::schema::open_cache_in(dir.path())).value();
  for (auto _ : state)
    if (!cache_v2::baseline::store_baseline(db, committed_key(), std::string(64, 'a'), all_vrels()))
      state.SkipWithError("store failed");
}
BENCHMARK(BM_BaselineStore)->Name("result_cache/baseline_store")->Unit(benchmark::kMillisecond);

void BM_BaselineLoadWithWholeResult(benchmark::State& state) {
  ScratchDir dir;
  auto db = std::move(cache_v2::schema::open_cache_in(dir.path())).value();
  rec::WholeResult whole{all_vrels(), {}};
  if (!cache_v2::baseline::store_baseline(db, committed_key(), std::string(64, 'a'), all_vrels()) ||
      !cache_v2::baseline::store_whole_result(db, committed_key(), whole))
    state.SkipWithError("store failed");
  for (auto _ : state) {
    auto loaded = cache_v2::baseline::load_baseline(db, committed_key(), std::string(64, 'a'));
    // The order matters: each test guards the dereference in the next. A failed load, an empty
    // answer and a baseline without its whole result all count as a miss.
    if (!loaded || !*loaded || !(*loaded)->whole) state.SkipWithError("load missed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_BaselineLoadWithWholeResult)->Name("result_cache/baseline_load")->Unit(benchmark::kMillisecond);

void BM_OverlayStoreAndLoad(benchmark::State& state) {
  ScratchDir dir;
  auto db = std::move(cache_v2::schema::open_cache_in(dir.path())).value();
  cache_v2::overlay::DirtyOverlay overlay;
  for (int v = 0; v < drifting_count(); ++v) {
    // Names and records are appended together, so both lists have the same order and length.
    overlay.affected_vrels.push_back(all_vrels()[v].name);
    overlay.vrels.push_back(all_vrels()[v]);
  }
  std::uint8_t state_byte = 0;
  for (auto _ : state) {
    cache_v2::keys::OverlayKeyInputs in;
    // Incremented before use, so the digests are filled with 1, 2 and so on up to 255, then 0.
    // Each iteration thus differs from the one before, and a key comes back after 256 iterations.
    in.dirty_source_digest.fill(++state_byte);
    if (!cache_v2::overlay::store_overlay(db, in, overlay)) state.SkipWithError("store failed");
    auto loaded = cache_v2::overlay::load_overlay(db, in);
    if (!loaded || !*loaded) state.SkipWithError("load missed");
  }
}
BENCHMARK(BM_OverlayStoreAndLoad)->Name("result_cache/overlay_store_load")->Unit(benchmark::kMillisecond);

void BM_SortVrels(benchmark::State& state) {
  std::vector<rec::VrelResolved> shuffled = all_vrels();
  std::reverse(shuffled.begin(), shuffled.end());
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each iteration needs a new copy of the reversed list; otherwise
    // later ones would sort input already in order. The copy is made while the timer is paused.
    auto vrels = shuffled;
    state.ResumeTiming();
    resolver::engine::sort_vrels_by_anchor_path(vrels);
    benchmark::DoNotOptimize(vrels);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shuffled.size()));
}
BENCHMARK(BM_SortVrels)->Name("sort_vrels")->Unit(benchmark::kMillisecond);

}  // namespace
