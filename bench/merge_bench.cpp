// The structural merge of three vrel files against `git merge-file` on the
// same three files, at 5,000 anchors per file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "cli/merge_driver/merge_driver.hpp"
#include "vrel_core/merge.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vrel_core::vrel_file::VrelFile;

std::size_t anchor_count() { return std::getenv("GIT_VREL_BENCH_SMOKE") ? 50 : 5000; }

// Base: n anchors. Ours adds an anchor after every 10th in the first half,
// theirs after every 10th in the second half and rewrites the why: a clean
// merge for both tools.
struct Sides {
  std::string base, ours, theirs;
};

Sides make_sides(std::size_t n) {
  auto line = [](std::size_t i, std::string_view suffix) {
    return fmt::format("src/module{:03}/file{:05}{}.rs#L{}-L{} rk64:{:016x}\n", i % 97, i, suffix, i % 400 + 1,
                       i % 400 + 12, i * 2654435761u);
  };
  Sides s;
  for (std::size_t i = 0; i < n; ++i) {
    s.base += line(i, "");
    s.ours += line(i, "");
    s.theirs += line(i, "");
    if (i % 10 == 0) (i < n / 2 ? s.ours : s.theirs) += line(i, "-new");
  }
  s.base += "\nWhy the billing flow and its retries belong together.\n";
  s.ours += "\nWhy the billing flow and its retries belong together.\n";
  s.theirs += "\nWhy the billing flow, its retries and refunds belong together.\n";
  // As the program writes them: sorted by position.
  for (std::string* text : {&s.base, &s.ours, &s.theirs}) {
    VrelFile f = *VrelFile::parse(*text);
    f.sort_anchors();
    *text = f.serialize();
  }
  return s;
}

struct Files {
  fs::path dir;
  Files() {
    dir = fs::temp_directory_path() / fmt::format("vrel-merge-bench-{}", ::getpid());
    fs::create_directories(dir);
    Sides s = make_sides(anchor_count());
    write("base", s.base);
    write("ours", s.ours);
    write("theirs", s.theirs);
    write("ours.orig", s.ours);
  }
  ~Files() { fs::remove_all(dir); }
  void write(const char* name, const std::string& text) const { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string path(const char* name) const { return (dir / name).string(); }
};

const Files& files() {
  static Files f;
  return f;
}

void BM_ParseOneFile(benchmark::State& state) {
  Sides s = make_sides(anchor_count());
  for (auto _ : state) benchmark::DoNotOptimize(VrelFile::parse(s.ours));
}
BENCHMARK(BM_ParseOneFile)->Unit(benchmark::kMillisecond);

void BM_StructuralMergeInMemory(benchmark::State& state) {
  Sides s = make_sides(anchor_count());
  for (auto _ : state) {
    auto base = VrelFile::parse(s.base);
    auto ours = VrelFile::parse(s.ours);
    auto theirs = VrelFile::parse(s.theirs);
    auto merged = vrel_core::vrel_file::merge_vrel_files(&*base, std::move(*ours), std::move(*theirs), {});
    std::string text = merged.merged.serialize();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StructuralMergeInMemory)->Unit(benchmark::kMillisecond);

// The whole driver: three reads, parse, merge and the durable write.
void BM_MergeDriverRun(benchmark::State& state) {
  const Files& f = files();
  std::string ours_text = make_sides(anchor_count()).ours;
  for (auto _ : state) {
    state.PauseTiming();
    f.write("ours", ours_text);
    state.ResumeTiming();
    auto code = cli::merge_driver::run_merge_driver(f.path("base"), f.path("ours"), f.path("theirs"), 7);
    if (!code || *code != 0) state.SkipWithError("the merge was not clean");
  }
}
BENCHMARK(BM_MergeDriverRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `argv` with standard output thrown away; false when it cannot start
// or exits above 127 (merge tools exit with the number of conflicts).
bool run_quietly(std::vector<std::string> args, const std::string& cwd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string old = fs::current_path();
  fs::current_path(cwd);
  pid_t pid;
  bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= 127;
}

// `git merge-file -p ours base theirs` with its output thrown away.
void BM_GitMergeFile(benchmark::State& state) {
  const Files& f = files();
  for (auto _ : state)
    if (!run_quietly({"git", "merge-file", "-p", f.path("ours.orig"), f.path("base"), f.path("theirs")}, f.path("")))
      state.SkipWithError("git merge-file failed");
}
BENCHMARK(BM_GitMergeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The built `git-vrel merge-driver` as Git runs it: a process in a repository.
void BM_MergeDriverProcess(benchmark::State& state) {
  const Files& f = files();
  std::string bin = (fs::read_symlink("/proc/self/exe").parent_path() / "git-vrel").string();
  if (!fs::exists(bin) || !run_quietly({"git", "init", "-q", f.path("")}, f.path(""))) {
    state.SkipWithError("no git-vrel binary or git");
    return;
  }
  std::string ours_text = make_sides(anchor_count()).ours;
  for (auto _ : state) {
    state.PauseTiming();
    f.write("ours", ours_text);
    state.ResumeTiming();
    if (!run_quietly({bin, "merge-driver", f.path("base"), f.path("ours"), f.path("theirs"), "7"}, f.path("")))
      state.SkipWithError("git-vrel merge-driver failed");
  }
}
BENCHMARK(BM_MergeDriverProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
