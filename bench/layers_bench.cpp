// The change layers on a large repository with staged renames, next to the
// `git status` they stand in for: as the engine state builds them (the index
// layer read while the probe runs, the work tree read only where the probe
// saw changes, which its rename records do not hide), and as a probe that
// cannot be read makes it read them (the whole work-tree layer).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_repo.hpp"

#include "git/repository.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/layers/index_layer.hpp"
#include "resolver/layers/status.hpp"
#include "resolver/layers/worktree_layer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace resolver::layers;

using bench_repo::smoke;

struct Shape {
  int files, modified, staged, renamed;
};

Shape shape() { return smoke() ? Shape{200, 10, 5, 2} : Shape{80000, 200, 50, 10}; }

std::string rel_path(int i) { return "d" + std::to_string(i / 2000) + "/s" + std::to_string(i / 100 % 20) + "/f" + std::to_string(i) + ".txt"; }

std::string content(int i) {
  std::string s;
  for (int line = 0; line < 12; ++line) s += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
  return s;
}

// One commit of all files, then the uncommitted changes: modified files,
// staged files and staged renames.
fs::path generate(const Shape& s) {
  return bench_repo::generate("layers-" + std::to_string(s.files), s.files, rel_path, content, [&](const fs::path& repo) {
    using bench_repo::run;
    int next = 0;
    for (int k = 0; k < s.modified; ++k, next += 7) bench_repo::write_file(repo / rel_path(next), content(next) + "changed\n");
    std::vector<std::string> add = {"git", "add", "--"};
    for (int k = 0; k < s.staged; ++k, next += 7) {
      bench_repo::write_file(repo / rel_path(next), "staged\n" + content(next));
      add.push_back(rel_path(next));
    }
    run(add, repo);
    for (int k = 0; k < s.renamed; ++k, next += 7) {
      std::string from = rel_path(next);
      run({"git", "mv", from, from + ".moved"}, repo);
    }
  });
}

git::Repository open(const fs::path& repo) {
  auto r = git::Repository::open_at(repo.string());
  if (!r.ok()) throw std::runtime_error(r.error().chain());
  return std::move(r).value();
}

void BM_git_status(benchmark::State& state) {
  fs::path repo = generate(shape());
  for (auto _ : state) bench_repo::run({"git", "status", "--porcelain=v1", "-z", "-uno"}, repo);
}
BENCHMARK(BM_git_status)->Unit(benchmark::kMillisecond);

// What one engine run does when both layers are on: the probe (with the
// conversion rules loading meanwhile), then the layers it asks for; with
// `full_scan` every layer in full, as when the probe fails.
void run_layers(benchmark::State& state, bool full_scan) {
  fs::path path = generate(shape());
  for (auto _ : state) {
    // A fresh handle, as a new process has: nothing of the index is cached.
    git::Repository repo = open(path);
    std::vector<std::string> warnings;
    AnchoredContent content;
    auto probe = StatusProbe::start(repo);
    benchmark::DoNotOptimize(preload_conversion_rules(repo));
    auto st = probe.ok() ? probe->wait() : Result<LayerStatus>(std::move(probe).error());
    bool full = full_scan || !st.ok() || (st->unreliable && !st->only_moves);
    if (full || st->conflict) benchmark::DoNotOptimize(read_conflicted_paths(repo));
    auto index = full || st->index_dirty ? read_index_layer(repo, content, warnings) : Result<LayerDiffs>(LayerDiffs::empty());
    auto work = full ? read_worktree_layer(repo, content, warnings)
                     : read_worktree_layer_for_paths(repo, content, st->worktree_dirty, warnings);
    if (!index.ok() || !work.ok()) state.SkipWithError("layer failed");
    state.counters["index_entries"] = static_cast<double>(index->entries.size());
    state.counters["worktree_entries"] = static_cast<double>(work->entries.size());
  }
}

void BM_both_layers_with_probe(benchmark::State& state) { run_layers(state, false); }
BENCHMARK(BM_both_layers_with_probe)->Unit(benchmark::kMillisecond);

void BM_both_layers_full_scan(benchmark::State& state) { run_layers(state, true); }
BENCHMARK(BM_both_layers_full_scan)->Unit(benchmark::kMillisecond);

// The engine state of a run with both layers on, over the same tree.
void BM_engine_state_both_layers(benchmark::State& state) {
  fs::path path = generate(shape());
  for (auto _ : state) {
    git::Repository repo = open(path);
    auto s = resolver::engine::EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    if (!s.ok() || !s->picture.worktree_layer || !s->picture.index_layer) {
      state.SkipWithError("engine state failed");
      break;
    }
    state.counters["index_entries"] = static_cast<double>(s->picture.index_layer->entries.size());
    state.counters["worktree_entries"] = static_cast<double>(s->picture.worktree_layer->entries.size());
  }
}
BENCHMARK(BM_engine_state_both_layers)->Unit(benchmark::kMillisecond);

void BM_index_layer(benchmark::State& state) {
  fs::path path = generate(shape());
  for (auto _ : state) {
    git::Repository repo = open(path);
    std::vector<std::string> warnings;
    AnchoredContent content;
    benchmark::DoNotOptimize(read_index_layer(repo, content, warnings));
  }
}
BENCHMARK(BM_index_layer)->Unit(benchmark::kMillisecond);

// With the conversion rules already loaded, as in a run.
void BM_worktree_layer_whole_index(benchmark::State& state) {
  git::Repository repo = open(generate(shape()));
  for (auto _ : state) {
    std::vector<std::string> warnings;
    AnchoredContent content;
    benchmark::DoNotOptimize(read_worktree_layer(repo, content, warnings));
  }
}
BENCHMARK(BM_worktree_layer_whole_index)->Unit(benchmark::kMillisecond);

void BM_probe_alone(benchmark::State& state) {
  git::Repository repo = open(generate(shape()));
  for (auto _ : state) benchmark::DoNotOptimize(read_layer_status(repo));
}
BENCHMARK(BM_probe_alone)->Unit(benchmark::kMillisecond);

void BM_conflicted_paths(benchmark::State& state) {
  git::Repository repo = open(generate(shape()));
  for (auto _ : state) benchmark::DoNotOptimize(read_conflicted_paths(repo));
}
BENCHMARK(BM_conflicted_paths)->Unit(benchmark::kMillisecond);

}  // namespace
