// Line diffs of two code-like files with scattered edits, beside
// `git diff --no-index --histogram` on the same files (the whole child
// process: start-up, reading both files, the diff and its output).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "resolver/layers/diff/myers.hpp"
#include "resolver/layers/hunks.hpp"

// Times two in-process line diffs and a spawned git on the same generated pair of texts. The pair
// is built once from a fixed seed and shared by the benchmarks, which fetch it before their timed
// loops. The in-process ones pass the texts straight from memory; the git ones write them to a
// temporary directory first and then start one child process per iteration. Setting
// GIT_VREL_BENCH_SMOKE shrinks the texts from 10,000 generated lines to 200.
extern char** environ;

namespace {

bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

std::size_t file_lines() { return smoke_run() ? 200 : 10000; }

// Code-like lines: functions of a few statements with braces, blank lines
// and comments, so that short lines repeat as in real sources.
std::vector<std::string> code_file(std::mt19937& rng, std::size_t lines) {
  static const char* const words[] = {"value", "count", "index", "buffer", "result", "offset", "state", "entry",
                                      "node",  "path",  "limit", "name",   "items",  "cursor", "total", "flags"};
  auto word = [&] { return std::string(words[rng() % 16]); };
  std::vector<std::string> out;
  while (out.size() < lines) {
    out.push_back("// " + word() + " of the " + word() + " " + std::to_string(rng() % 1000) + "\n");
    // The suffix is the number of lines so far, which keeps function names apart even when the
    // word repeats; the first function gets 1.
    out.push_back("int " + word() + "_" + std::to_string(out.size()) + "(int " + word() + ") {\n");
    // Gives 2 to 9 statements. One statement is one line, or three for the `if` form, so a
    // function takes 7 to 32 lines with its comment and closing lines.
    const std::size_t body = 2 + rng() % 8;
    for (std::size_t i = 0; i < body; ++i) {
      switch (rng() % 5) {
        case 0: out.push_back("  if (" + word() + " > " + std::to_string(rng() % 64) + ") {\n"); out.push_back("    return " + word() + ";\n"); out.push_back("  }\n"); break;
        case 1: out.push_back("  " + word() + " += " + word() + "[" + std::to_string(rng() % 16) + "];\n"); break;
        case 2: out.push_back("\n"); break;
        default: out.push_back("  " + word() + " = call_" + word() + "(" + word() + ", " + std::to_string(rng() % 100) + ");\n"); break;
      }
    }
    out.push_back("  return 0;\n");
    out.push_back("}\n");
    out.push_back("\n");
  }
  // The last function usually overshoots. Cutting back gives exactly the requested count, possibly
  // ending in the middle of a function.
  out.resize(lines);
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  // Each line already carries its newline, so no separator is added.
  for (const auto& l : lines) s += l;
  return s;
}

struct FilePair {
  std::string old_text;
  std::string new_text;
};

// About one edit per hundred lines: changed, inserted and removed lines and a
// few moved blocks.
const FilePair& file_pair() {
  static const FilePair pair = [] {
    std::mt19937 rng(7);
    std::vector<std::string> old_lines = code_file(rng, file_lines());
    std::vector<std::string> lines = old_lines;
    // Fixed before the loop, since edits change the line count: 100 edits for 10,000 lines, 2 for
    // 200.
    const std::size_t edits = lines.size() / 100;
    for (std::size_t e = 0; e < edits; ++e) {
      // Drawn against the current size, so the index is valid after earlier insertions and
      // removals. An edit removes at most three lines for good, so the list cannot become empty
      // here.
      const std::size_t at = rng() % lines.size();
      switch (rng() % 4) {
        case 0: lines[at] = "  changed_" + std::to_string(e) + "();\n"; break;
        case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), {"  added();\n", "  more();\n"}); break;
        // Removes up to three lines, clamped at the end: at the last line only that one goes.
        case 2: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + 3))); break;
        default: {
          const std::size_t end = std::min(lines.size(), at + 6);
          // The block is copied out first because the erase destroys its lines.
          std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(end));
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin() + static_cast<std::ptrdiff_t>(end));
          // Chosen after the erase, against the shorter list; the extra 1 allows the very end.
          // Taking 6 of 10,000 lines leaves 9,994, so `to` lies between 0 and 9,994.
          const std::size_t to = rng() % (lines.size() + 1);
          lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
          break;
        }
      }
    }
    return FilePair{join(old_lines), join(lines)};
  }();
  return pair;
}

void BM_histogram_diff(benchmark::State& state) {
  const FilePair& p = file_pair();
  for (auto _ : state) benchmark::DoNotOptimize(resolver::layers::compute_hunks_from_bytes(p.old_text, p.new_text));
}
BENCHMARK(BM_histogram_diff)->Unit(benchmark::kMicrosecond);

void BM_myers_minimal_diff(benchmark::State& state) {
  const FilePair& p = file_pair();
  for (auto _ : state)
    benchmark::DoNotOptimize(resolver::layers::compute_myers_hunks_from_bytes(p.old_text, p.new_text));
}
BENCHMARK(BM_myers_minimal_diff)->Unit(benchmark::kMicrosecond);

// Runs `git diff --no-index <algorithm>` on the pair written to files, output
// to /dev/null, and waits for it.
void run_git_diff(const std::string& algorithm, const std::string& old_path, const std::string& new_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {"git", "diff", "--no-index", "--no-color", algorithm, old_path, new_path};
  // These pointers refer into the strings of `args`, which must stay alive and unchanged until the
  // spawn call returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Waiting makes the iteration cover the child's whole life and reaps it. The status is not
    // examined: with --no-index, git exits with 1 when the files differ.
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void git_diff_bench(benchmark::State& state, const std::string& algorithm, bool same_file) {
  const FilePair& p = file_pair();
  // The process id keeps benchmark processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("git-vrel-diff-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string old_path = (dir / "old.c").string();
  const std::string new_path = (dir / "new.c").string();
  std::ofstream(old_path, std::ios::binary) << p.old_text;
  // The temporary stream closes at the end of the statement, so the text is written out before git
  // starts. For the equal case a second file gets the old text, so git still has two paths to
  // read.
  std::ofstream(new_path, std::ios::binary) << (same_file ? p.old_text : p.new_text);
  for (auto _ : state) run_git_diff(algorithm, old_path, new_path);
  std::filesystem::remove_all(dir);
}

void BM_git_diff_histogram(benchmark::State& state) { git_diff_bench(state, "--histogram", false); }
// The work happens in a child, whose CPU time is not counted for this process, so wall time has to
// be measured.
BENCHMARK(BM_git_diff_histogram)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_git_diff_minimal(benchmark::State& state) { git_diff_bench(state, "--minimal", false); }
BENCHMARK(BM_git_diff_minimal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The child's own cost with nothing to diff: start-up and reading the files.
void BM_git_diff_equal_files(benchmark::State& state) { git_diff_bench(state, "--histogram", true); }
BENCHMARK(BM_git_diff_equal_files)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
