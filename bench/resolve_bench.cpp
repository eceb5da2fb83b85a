// Resolving 10,000 line anchors in one pass, as a stale run over every vrel
// does: on a clean tree, and on a tree with 200 modified files (half of them
// with lines inserted above their anchors, half edited inside one).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_repo.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor/line_anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "types/vrel.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
namespace fp = vrel_core::fingerprint;

// Generates C sources and vrels anchored in them, then times the engine resolving each anchor. A
// file's text depends only on its number, so vrels() can fingerprint the unmodified content from
// memory while generate() supplies the same content on disk, with edits on top for the dirty tree.
// run_pass() prepares both before the timed loop. Inside the loop it opens the repository, creates
// the engine state, builds the reverse walk, resolves and finishes, in that order.
constexpr int kLines = 60;
constexpr int kAnchorsPerFile = 5;
constexpr int kAnchorsPerVrel = 50;

int files() { return bench_repo::smoke() ? 100 : 2000; }
// Must not exceed files(): generate() steps by files() / modified(), 2000 / 200 = 10, and a step
// of 0 would put every edit in file 0.
int modified() { return bench_repo::smoke() ? 10 : 200; }

std::string path_of(int i) { return fmt::format("src/m{:02}/file{:05}.c", i / 100, i); }

std::string content_of(int i) {
  std::string s;
  for (int line = 1; line <= kLines; ++line) s += fmt::format("int f{}_{}(void) {{ return {}; }}\n", i, line, line);
  return s;
}

// Every 12th line starts an anchor of 5 lines.
std::uint32_t anchor_start(int k) { return static_cast<std::uint32_t>(1 + 12 * k); }

fs::path generate(bool dirty) {
  const int n = files();
  return bench_repo::generate(fmt::format("resolve-{}-{}", dirty ? "dirty" : "clean", n), n, path_of, content_of,
                              [&](const fs::path& repo) {
                                if (!dirty) return;
                                for (int k = 0; k < modified(); ++k) {
                                  const int i = k * (n / modified());
                                  std::string text = content_of(i);
                                  if (k % 2 == 0) text = "// inserted\n// above\n" + text;
                                  else text.replace(text.find("return 3;"), 9, "return 33;");
                                  bench_repo::write_file(repo / path_of(i), text);
                                }
                              });
}

std::vector<std::pair<std::string, types::Vrel>> vrels() {
  std::vector<std::pair<std::string, types::Vrel>> out;
  for (int i = 0; i < files(); ++i) {
    const std::string text = content_of(i);
    for (int k = 0; k < kAnchorsPerFile; ++k) {
      // Starts a new vrel when there is none yet or the last one is full. At 5 anchors per file a
      // vrel spans 10 files, so 2000 files give 200 vrels.
      if (out.empty() || out.back().second.anchors.size() == kAnchorsPerVrel) {
        std::string name = fmt::format("v{:04}", out.size());
        out.emplace_back(name, types::Vrel{name, {}, "why", {}});
      }
      const std::uint32_t s = anchor_start(k), e = s + 4;
      types::LineRange range{s, e};
      types::Anchor a{"", path_of(i), "", "rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(text, range)), range};
      // Taken after the possible emplace_back above, which may reallocate `out` and would leave an
      // earlier reference dangling.
      auto& v = out.back().second;
      v.anchors.emplace_back(types::anchor_id(v.name, a.path, a.extent), std::move(a));
    }
  }
  return out;
}

void run_pass(benchmark::State& state, bool dirty) {
  const fs::path path = generate(dirty);
  const auto all = vrels();
  std::size_t anchors = 0;
  for (const auto& [name, v] : all) anchors += v.anchors.size();
  for (auto _ : state) {
    // Opening the repository and building the engine state are part of the measured time, so no
    // iteration reuses the state of the one before.
    auto repo = git::Repository::open_at(path.string());
    if (!repo.ok()) throw std::runtime_error(repo.error().chain());
    auto s = resolver::engine::EngineState::new_with_fuzzy_threshold(*repo, {}, 0.95);
    if (!s.ok() || !s->session.build_reverse_walk(*repo, all).ok()) {
      state.SkipWithError("engine state failed");
      break;
    }
    std::size_t fresh = 0;
    for (const auto& [name, v] : all) {
      for (const auto& [id, a] : v.anchors) {
        auto r = resolver::engine::anchor::resolve_anchor_inner(*repo, *s, v.config, name, id, a);
        if (!r.ok()) {
          state.SkipWithError(r.error().chain().c_str());
          return;
        }
        fresh += std::holds_alternative<resolver::engine::anchor::status::Fresh>(r->status);
      }
    }
    std::move(*s).finish(*repo);
    state.counters["fresh"] = static_cast<double>(fresh);
  }
  state.counters["anchors"] = static_cast<double>(anchors);
  // The rate multiplies the count by the iterations and divides by the elapsed time: 10,000
  // anchors at 20 ms a pass show as 500,000 per second.
  state.counters["anchors_per_second"] =
      benchmark::Counter(static_cast<double>(anchors), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_resolve_anchors_clean(benchmark::State& state) { run_pass(state, false); }
BENCHMARK(BM_resolve_anchors_clean)->Unit(benchmark::kMillisecond);

void BM_resolve_anchors_200_modified(benchmark::State& state) { run_pass(state, true); }
BENCHMARK(BM_resolve_anchors_200_modified)->Unit(benchmark::kMillisecond);

}  // namespace
