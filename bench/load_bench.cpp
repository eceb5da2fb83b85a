// Loading every vrel of a repository (the parallel bulk load: listing,
// reading, parsing) beside the plain cost of reading the same files with
// `git ls-files -z .vrel | xargs -0 cat >/dev/null`. The load should stay
// within three times that.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "vrel/read.hpp"

namespace {

namespace fs = std::filesystem;

// Measures the bulk load of vrels against a shell pipeline that only reads the files. Both work on
// one scratch repository, which is generated and committed on first use and removed when the
// program exits. Two benchmarks time the sides separately; the third alternates them within each
// iteration and reports their ratio. A smoke run uses 50 vrels instead of 10,000.
bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }
std::size_t vrel_count() { return smoke_run() ? 50 : 10000; }
constexpr int kAnchorsPerVrel = 5;

// Runs `command` from `dir` and returns the status of std::system, 0 on success. `dir` is put
// between single quotes, so it must not contain one.
int shell(const std::string& dir, const std::string& command) {
  std::string full = fmt::format(
      "cd '{}' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=b GIT_AUTHOR_EMAIL=b@x "
      "GIT_COMMITTER_NAME=b GIT_COMMITTER_EMAIL=b@x {}",
      dir, command);
  return std::system(full.c_str());
}

// A scratch repository with the vrel files committed, made once per run.
class Corpus {
 public:
  Corpus() {
    char tmpl[] = "/tmp/git-vrel-load-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    shell(dir_, "git init -q -b main . && git config commit.gpgsign false");
    // Opening an output stream does not create directories, so both levels must exist before the
    // loop.
    fs::create_directories(fs::path(dir_) / ".vrel/team");
    for (std::size_t i = 0; i < vrel_count(); ++i) {
      // Names nest a little, as real vrel sets do.
      std::string name = i % 4 == 0 ? fmt::format("team/vrel-{:05}", i) : fmt::format("vrel-{:05}", i);
      // Every fourth name goes under team/: 4 gives team/vrel-00004, 5 gives vrel-00005.
      std::ofstream f(fs::path(dir_) / ".vrel" / name, std::ios::binary);
      // Anchors cover 8 lines each, 10 apart: i = 100, a = 2 gives src/module_3/file_2.rs#L21-L28.
      // The hash product wraps at 64 bits and is padded to 16 hex digits.
      for (int a = 0; a < kAnchorsPerVrel; ++a)
        f << fmt::format("src/module_{}/file_{}.rs#L{}-L{} rk64:{:016x}\n", i % 97, a, 10 * a + 1, 10 * a + 8,
                         (i * 7919u + a) * 0x9E3779B97F4A7C15ull);
      // The leading newline leaves a blank line between the anchors and the text.
      f << "\nThe parser and the serializer of module " << i << " must agree on the wire layout.\n";
    }
    // `git ls-files` lists what is in the index, so the files must be added before the pipeline
    // can see them.
    shell(dir_, "git add -A && git commit -q -m corpus");
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

// NUL-separated names pass through xargs unchanged, whatever characters they hold.
const char* kCat = "git ls-files -z .vrel | xargs -0 cat >/dev/null";

void BM_LoadAllVrels(benchmark::State& state) {
  // The repository is opened once, outside the timed loop.
  auto repo = git::Repository::open_at(corpus().dir());
  if (!repo.ok()) {
    state.SkipWithError("open repository");
    return;
  }
  std::size_t loaded = 0;
  for (auto _ : state) {
    auto result = vrel::read::load_all_vrels_in(*repo, ".vrel");
    if (!result.ok()) {
      state.SkipWithError(result.error().chain().c_str());
      return;
    }
    loaded = result->vrels.size();
    benchmark::DoNotOptimize(result->vrels.data());
  }
  state.counters["vrels"] = static_cast<double>(loaded);
  state.counters["workers"] = static_cast<double>(vrel::read::worker_count(loaded));
}
// Wall time is used because CPU time spent on other threads would not show in the main thread's
// figure.
BENCHMARK(BM_LoadAllVrels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatVrelFiles(benchmark::State& state) {
  for (auto _ : state) {
    if (shell(corpus().dir(), kCat) != 0) {
      state.SkipWithError("cat baseline failed");
      return;
    }
  }
}
BENCHMARK(BM_CatVrelFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both side by side in one run, with their ratio as a counter.
void BM_LoadVersusCat(benchmark::State& state) {
  auto repo = git::Repository::open_at(corpus().dir());
  if (!repo.ok()) {
    state.SkipWithError("open repository");
    return;
  }
  double load_s = 0, cat_s = 0;
  for (auto _ : state) {
    // t1 ends the load and starts the pipeline. The result is freed after t2, so neither interval
    // includes that.
    auto t0 = std::chrono::steady_clock::now();
    auto result = vrel::read::load_all_vrels_in(*repo, ".vrel");
    auto t1 = std::chrono::steady_clock::now();
    shell(corpus().dir(), kCat);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(result.ok());
    load_s += std::chrono::duration<double>(t1 - t0).count();
    cat_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // The sums are divided by the iteration count: 6 seconds over 20 iterations shows as 300 ms.
  state.counters["load_ms"] = benchmark::Counter(load_s * 1000, benchmark::Counter::kAvgIterations);
  state.counters["cat_ms"] = benchmark::Counter(cat_s * 1000, benchmark::Counter::kAvgIterations);
  // A ratio of two totals needs no averaging: 0.9 s against 0.4 s gives 2.25.
  state.counters["load_over_cat"] = cat_s > 0 ? load_s / cat_s : 0;
}
BENCHMARK(BM_LoadVersusCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
