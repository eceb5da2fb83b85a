// Reading content in its stored form: the work-tree read that converts files
// as Git would store them (line endings), the SHA-256 behind canonical LFS
// pointers, and pointer recognition, which runs on every committed blob the
// result cache looks at.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/repository.hpp"
#include "process/child.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/worktree_read.hpp"
#include "vrel_core/sha256.hpp"

namespace {

namespace fs = std::filesystem;

// Times three steps of reading stored content, each on generated text. Hashing and pointer
// recognition work on strings in memory, while the work-tree read needs a real repository, which
// CrlfRepo creates in the temporary directory and removes again. Smoke runs shrink the inputs but
// take the same path.
bool smoke_run() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

// Adds whole lines until the size is reached, so the result can run past `bytes` by part of a
// line; callers that need the exact length use size().
std::string text_of(std::size_t bytes, const char* eol) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) out += "line " + std::to_string(i) + " of some text" + eol;
  return out;
}

void BM_Sha256(benchmark::State& state) {
  std::string data = text_of(smoke_run() ? 4096 : (1 << 20), "\n");
  for (auto _ : state) benchmark::DoNotOptimize(vrel_core::sha256::digest(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Sha256);

void BM_LfsPointerOid(benchmark::State& state) {
  // Each iteration checks one canonical pointer and one large plain text, so the time covers both
  // a match and a rejection.
  std::string pointer = resolver::layers::lfs::lfs_canonical_pointer("content");
  std::string text = text_of(smoke_run() ? 4096 : (1 << 20), "\n");
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolver::layers::lfs::lfs_pointer_oid(pointer));
    benchmark::DoNotOptimize(resolver::layers::lfs::lfs_pointer_oid(text));
  }
}
BENCHMARK(BM_LfsPointerOid);

// A repository with core.autocrlf=true and files with CR LF line ends.
struct CrlfRepo {
  fs::path root;
  std::size_t files;
  CrlfRepo() {
    // mkdtemp replaces the X characters in place, so it needs this writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "git-vrel-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    files = smoke_run() ? 3 : 200;
    process::Command init{"git", {"init", "-q", root.string()}};
    (void)process::run(init, "", std::chrono::seconds(30));
    process::Command config{"git", {"-C", root.string(), "config", "core.autocrlf", "true"}};
    (void)process::run(config, "", std::chrono::seconds(30));
    // Each file is filled with CR LF lines up to at least 8192 bytes, so every read has line ends
    // to convert; 200 files come to about 1.6 MB per iteration.
    std::string content = text_of(8192, "\r\n");
    for (std::size_t i = 0; i < files; ++i) std::ofstream(root / ("f" + std::to_string(i) + ".txt")) << content;
  }
  ~CrlfRepo() { fs::remove_all(root); }
};

void BM_ReadWorktreeNormalized(benchmark::State& state) {
  // Declared before `repo` so that it is destroyed after it: the directory is removed only once
  // the repository object is gone, also on the early return.
  CrlfRepo fixture;
  auto repo = git::Repository::open_at(fixture.root.string());
  if (!repo.ok()) {
    state.SkipWithError("cannot open the scratch repository");
    return;
  }
  // One map serves all reads in all iterations, so anything kept in it carries over from file to
  // file.
  resolver::layers::worktree::FilterProcessMap filters;
  for (auto _ : state)
    for (std::size_t i = 0; i < fixture.files; ++i)
      benchmark::DoNotOptimize(
          resolver::layers::worktree::read_worktree_normalized(*repo, filters, "f" + std::to_string(i) + ".txt"));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fixture.files));
}
BENCHMARK(BM_ReadWorktreeNormalized)->Unit(benchmark::kMillisecond);

}  // namespace
