// The reverse commit walk over a long history for many anchors, with and
// without the commit graph's changed-path Bloom filters.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "resolver/walker/walker.hpp"

namespace {

namespace fs = std::filesystem;
using resolver::bloom::BloomNoFilters;
using resolver::bloom::BloomNotOpened;
using resolver::bloom::BloomSlot;
using resolver::walker::build_reverse_walk;
using resolver::walker::WalkCounters;

// Builds one synthetic repository in a temporary directory and times build_reverse_walk over it.
// Both benchmarks go through run_walk, which fetches the shared repository from history(), opens
// it and hands the walk a Bloom slot; that slot is all that differs between them. Setting
// GIT_VREL_BENCH_SMOKE, even to an empty value, shrinks the history from 20000 commits over 2000
// files to 200 over 400.
bool smoke() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

constexpr int ANCHORS = 100;

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A repository of `commits` commits over `files` files in 200 directories; the
// first commit adds every file, each later one edits one or two of them.
// Written with fast-import, then given a commit graph with changed-path filters.
class HistoryRepo {
 public:
  // Needs at least two commits, since the anchors sit on the second, and at least one file, since
  // file numbers are taken modulo `files`.
  HistoryRepo(int commits, int files) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/git-vrel-walk-bench-XXXXXX";
    // mkdtemp overwrites the X's in place, so `tmpl` holds the real directory name only after this
    // call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    std::ofstream stream(dir_ / "history.fi", std::ios::binary);
    std::uint32_t rnd = 99;
    // The fixed seed gives the same history on each run. The low 8 bits are dropped because in a
    // generator modulo 2^32 they repeat after short periods, and `% 2` below would merely
    // alternate.
    auto next = [&] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 8) & 0xffffff; };
    // File 1234 gives 1234 % 200 / 10 = 3 and 1234 % 10 = 4, hence src/m03/s4/file01234.c.
    auto path = [](int f) { return fmt::format("src/m{:02}/s{}/file{:05}.c", f % 200 / 10, f % 10, f); };
    for (int c = 1; c <= commits; ++c) {
      // With no `from` line, fast-import takes the branch's current tip as parent, so the history
      // is linear. Dates rise by one second per commit and agree with that order.
      stream << fmt::format("commit refs/heads/main\nmark :{}\ncommitter B <b@e> {} +0000\ndata 1\nc\n", c,
                            1600000000 + c);
      if (c == 1) {
        for (int f = 0; f < files; ++f) {
          const std::string body = fmt::format("int f{}(void) {{ return {}; }}\n", f, f);
          stream << fmt::format("M 100644 inline {}\ndata {}\n{}\n", path(f), body.size(), body);
        }
        continue;
      }
      // Both draws may pick the same file, in which case the commit touches just that one.
      for (int k = 1 + next() % 2; k > 0; --k) {
        const int f = static_cast<int>(next() % files);
        const std::string body = fmt::format("int f{}(void) {{ return {}; }}\n", f, c);
        stream << fmt::format("M 100644 inline {}\ndata {}\n{}\n", path(f), body.size(), body);
      }
    }
    // Closing flushes the buffered tail, which fast-import reads from this file below.
    stream.close();
    const std::string d = dir_.string();
    sh(fmt::format("cd '{}' && git init -q repo && cd repo && git symbolic-ref HEAD refs/heads/main && "
                   "git fast-import --quiet < ../history.fi && "
                   "git commit-graph write --reachable --changed-paths",
                   d));
    // Anchored at the second commit on files spread over the tree: the walk
    // goes through the whole history.
    const std::string second = read_command(fmt::format("git -C '{}/repo' rev-list --reverse main | sed -n 2p", d));
    types::Vrel v;
    v.name = "bench";
    for (int i = 0; i < ANCHORS; ++i) {
      // 37 shares no factor with 400 or 2000, so the 100 anchors land on distinct files; in a
      // smoke run i = 11 gives 407 % 400 = 7.
      types::Anchor a{.anchor_sha = second, .path = path(i * 37 % files), .blob = "", .content_hash = "",
                      .extent = types::LineRange{1, 1}};
      v.anchors.emplace_back(fmt::format("bench:{}:L1-L1", a.path), a);
    }
    vrels_.emplace_back("bench", std::move(v));
  }
  ~HistoryRepo() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string repo_dir() const { return (dir_ / "repo").string(); }
  const std::vector<std::pair<std::string, types::Vrel>>& vrels() const { return vrels_; }

 private:
  static std::string read_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  fs::path dir_;
  std::vector<std::pair<std::string, types::Vrel>> vrels_;
};

const HistoryRepo& history() {
  // Built on the first call, which run_walk makes before its timed loop, and removed from disk at
  // program exit.
  static const HistoryRepo repo(smoke() ? 200 : 20000, smoke() ? 400 : 2000);
  return repo;
}

void run_walk(benchmark::State& state, bool filters) {
  perf::init(false);  // GIT_VREL_PERF=1 shows the walk's phases
  const HistoryRepo& h = history();
  auto repo = git::Repository::open_at(h.repo_dir());
  if (!repo) {
    state.SkipWithError(repo.error().chain().c_str());
    return;
  }
  WalkCounters counters;
  for (auto _ : state) {
    // A new slot for each iteration, so nothing a walk leaves in it carries over to the next.
    BloomSlot slot = filters ? BloomSlot(BloomNotOpened{}) : BloomSlot(BloomNoFilters{});
    std::vector<std::string> warnings;
    // Reset so that the figures reported below describe the last walk alone, not a sum over
    // iterations.
    counters = {};
    auto out = build_reverse_walk(*repo, h.vrels(), slot, warnings, counters);
    if (!out) {
      state.SkipWithError(out.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->deltas.size());
  }
  state.counters["commits"] = static_cast<double>(counters.commits_visited);
  state.counters["tree_diffs"] = static_cast<double>(counters.tree_diffs);
  state.counters["bloom_skips"] = static_cast<double>(counters.bloom_skips);
  state.counters["false_pos"] = static_cast<double>(counters.bloom_false_positives);
}

void BM_reverse_walk_no_filters(benchmark::State& state) { run_walk(state, false); }
void BM_reverse_walk_bloom_filters(benchmark::State& state) { run_walk(state, true); }
BENCHMARK(BM_reverse_walk_no_filters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_reverse_walk_bloom_filters)->Unit(benchmark::kMillisecond);

}  // namespace
