// A full uncached stale scan of a large repository (80,000 files, 10,000
// vrels of 1 to 5 anchors), clean and with 200 modified files, side by side
// in one run with the work any resolver must do there: `git status
// --porcelain=v1 -z -uno` for the changed files and `git cat-file --batch`
// reading every anchored blob. Each iteration times all three, so the ratio
// scan / (status + cat-file) is taken pair by pair; the counters are the
// medians over the iterations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_repo.hpp"
#include "git/library.hpp"
#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/stale_scan.hpp"
#include "vrel_core/fingerprint.hpp"
#include "vrel_core/vrel_file.hpp"

namespace {

namespace fs = std::filesystem;
namespace fp = vrel_core::fingerprint;
using Clock = std::chrono::steady_clock;

int files() { return bench_repo::smoke() ? 800 : 80000; }
int vrel_count() { return bench_repo::smoke() ? 100 : 10000; }
int modified() { return bench_repo::smoke() ? 10 : 200; }
// GIT_VREL_BENCH_ITERATIONS=1 with GIT_VREL_PERF=1 prints one scan's spans and counters.
int iterations() {
  if (const char* n = std::getenv("GIT_VREL_BENCH_ITERATIONS")) return std::max(1, std::atoi(n));
  return bench_repo::smoke() ? 1 : 7;
}

constexpr int kLines = 16;

std::string source_path(int i) { return fmt::format("src/d{:02}/m{:02}/f{:05}.c", i / 2000, i / 100 % 20, i); }

std::string source_text(int i) {
  std::string s;
  for (int line = 1; line <= kLines; ++line) s += fmt::format("int f{}_{}(int x) {{ return x + {}; }}\n", i, line, line);
  return s;
}

// Anchor j of vrel v: a file spread over the tree, lines 3 + 2j to 6 + 2j,
// every seventh anchor the whole file.
struct Placement {
  int file;
  std::uint32_t start, end;
};
Placement placement(int v, int j) {
  const int file = static_cast<int>((static_cast<long>(v) * 7919 + static_cast<long>(j) * 104729) % files());
  if ((v + j) % 7 == 0) return {file, 0, 0};
  const auto start = static_cast<std::uint32_t>(3 + 2 * j);
  return {file, start, start + 3};
}
int anchors_of(int v) { return 1 + v % 5; }

std::string vrel_text(int v) {
  vrel_core::vrel_file::VrelFile f;
  for (int j = 0; j < anchors_of(v); ++j) {
    const Placement p = placement(v, j);
    const std::string text = source_text(p.file);
    f.anchors.push_back({source_path(p.file), "rk64",
                         fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(text, vrel_core::extent_from_lines(p.start, p.end))),
                         p.start, p.end});
  }
  f.sort_anchors();
  f.why = fmt::format("Module {} keeps these in step.", v);
  return f.serialize();
}

// Files 0..files-1 are the sources; the vrel files follow them in one commit.
std::string path_of(int i) { return i < files() ? source_path(i) : fmt::format(".vrel/v{:05}", i - files()); }
std::string content_of(int i) { return i < files() ? source_text(i) : vrel_text(i - files()); }

// The first anchor of every vrel that is a multiple of 50: half the files
// get two lines above the anchor (it moves), half an edit inside it.
void modify(const fs::path& repo) {
  const int step = vrel_count() / modified();
  std::set<int> done;
  for (int k = 0; k < modified(); ++k) {
    const Placement p = placement(k * step, 0);
    if (!done.insert(p.file).second) continue;
    std::string text = source_text(p.file);
    if (k % 2 == 0) text = "// inserted\n// above\n" + text;
    else text.replace(text.find("return x + 4;"), 13, "return x + 44;");
    bench_repo::write_file(repo / source_path(p.file), text);
  }
}

fs::path generate(bool dirty) {
  return bench_repo::generate(fmt::format("stale-scan-{}-{}", dirty ? "dirty" : "clean", files()),
                              files() + vrel_count(), path_of, content_of,
                              [&](const fs::path& repo) { if (dirty) modify(repo); });
}

// `git cat-file --batch` input: the HEAD blob of every anchored path, once each.
fs::path anchored_blobs(const fs::path& repo) {
  const fs::path list = repo.parent_path() / "anchored-blobs";
  if (fs::exists(list)) return list;
  std::set<std::string> anchored;
  for (int v = 0; v < vrel_count(); ++v)
    for (int j = 0; j < anchors_of(v); ++j) anchored.insert(source_path(placement(v, j).file));
  const std::string command = fmt::format("git -C '{}' ls-tree -r HEAD src", repo.string());
  FILE* out = popen(command.c_str(), "r");
  if (!out) throw std::runtime_error("git ls-tree failed");
  std::ofstream f(list.string() + ".tmp");
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    // "<mode> blob <oid>\t<path>\n"
    std::string_view l(line);
    const std::size_t tab = l.find('\t');
    if (tab == std::string_view::npos || tab < 41) continue;
    std::string path(l.substr(tab + 1));
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (anchored.count(path)) f << l.substr(tab - 40, 40) << "\n";
  }
  if (pclose(out) != 0) throw std::runtime_error("git ls-tree failed");
  f.close();
  fs::rename(list.string() + ".tmp", list);
  return list;
}

double ms_since(Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void scan_beside_git(benchmark::State& state, bool dirty) {
  // Uncached: no result cache is handed in, and the drift-locus files are
  // neither read nor written, so every iteration does the same work.
  const char* before = std::getenv("GIT_VREL_CACHE");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("GIT_VREL_CACHE", "0", 1);
  perf::init(false);
  // The object reads the program's start-up sets up (16 MiB of cache that
  // trees of any size stay in).
  git::configure_object_reads(16 * 1024 * 1024);
  struct Restore {
    const std::optional<std::string>& saved;
    ~Restore() { saved ? setenv("GIT_VREL_CACHE", saved->c_str(), 1) : unsetenv("GIT_VREL_CACHE"); }
  } restore{saved};
  const fs::path repo_dir = generate(dirty);
  const fs::path blobs = anchored_blobs(repo_dir);
  std::vector<double> scan, status, cat, ratio;
  std::size_t drifted = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    auto repo = git::Repository::open_at(repo_dir.string());
    if (!repo.ok()) throw std::runtime_error(repo.error().chain());
    auto got = resolver::engine::stale_vrels(*repo, ".vrel", {});
    if (!got.ok()) {
      state.SkipWithError(got.error().chain().c_str());
      return;
    }
    drifted = got->size();
    const double scan_ms = ms_since(started);
    state.SetIterationTime(scan_ms / 1000);

    started = Clock::now();
    bench_repo::run({"git", "status", "--porcelain=v1", "-z", "-uno"}, repo_dir);
    const double status_ms = ms_since(started);
    started = Clock::now();
    bench_repo::run({"git", "cat-file", "--batch"}, repo_dir, blobs.c_str());
    const double cat_ms = ms_since(started);

    scan.push_back(scan_ms);
    status.push_back(status_ms);
    cat.push_back(cat_ms);
    ratio.push_back(scan_ms / (status_ms + cat_ms));
  }
  state.counters["drifted_vrels"] = static_cast<double>(drifted);
  state.counters["scan_ms"] = median(scan);
  state.counters["git_status_ms"] = median(status);
  state.counters["cat_file_ms"] = median(cat);
  state.counters["ratio"] = median(ratio);
}

void BM_stale_scan_clean(benchmark::State& state) { scan_beside_git(state, false); }
BENCHMARK(BM_stale_scan_clean)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations());

void BM_stale_scan_200_modified(benchmark::State& state) { scan_beside_git(state, true); }
BENCHMARK(BM_stale_scan_200_modified)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations());

}  // namespace
