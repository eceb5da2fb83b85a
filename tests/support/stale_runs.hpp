#pragma once
// `git vrel stale` compared byte for byte with what a test expects, with the
// result caches off and on: the caches must never change an answer, so every
// expectation holds for an uncached run, a cached run that starts without a
// database, and one that answers from what the run before it stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace testsupport {

// What one run prints and returns.
struct StaleExpected {
  int exit_code = 0;
  std::string out;
  std::string err;
};

inline std::string describe_run(const RunResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- out\n" + r.out + "--- err\n" + r.err;
}

inline std::string describe_run(const StaleExpected& e) {
  return "exit " + std::to_string(e.exit_code) + "\n--- out\n" + e.out + "--- err\n" + e.err;
}

// How a run treats the result caches.
enum class CacheMode { Off, Cold, Warm };

inline const char* cache_mode_name(CacheMode m) {
  switch (m) {
    case CacheMode::Off: return "caches off";
    case CacheMode::Cold: return "cache cold";
    default: return "cache warm";
  }
}

inline void remove_stale_database(const ScratchRepo& repo) {
  for (const char* f : {"stale-cache.db", "stale-cache.db-wal", "stale-cache.db-shm"})
    std::filesystem::remove(repo.root() / ".git/vrel" / f);
}

// Runs `args` in `mode`: with both caches switched off, or on after the
// database was removed (cold), or on as the previous run left it (warm).
inline RunResult run_in_mode(ScratchRepo& repo, const std::vector<std::string>& args, CacheMode mode) {
  RunOptions o;
  if (mode == CacheMode::Off) o.env = {{"GIT_VREL_CACHE_V2", "0"}, {"GIT_VREL_CACHE", "0"}};
  if (mode == CacheMode::Cold) remove_stale_database(repo);
  return repo.vrel(args, o);
}

// `args` gives `want` uncached, cold and warm. For commands that write
// nothing (a `--fix` run changes what the next one sees).
inline void expect_stale(ScratchRepo& repo, const std::vector<std::string>& args, const StaleExpected& want,
                         const std::vector<CacheMode>& modes = {CacheMode::Off, CacheMode::Cold, CacheMode::Warm}) {
  std::string what;
  for (const auto& a : args) what += (what.empty() ? "" : " ") + a;
  for (CacheMode mode : modes) {
    SCOPED_TRACE(what + " (" + cache_mode_name(mode) + ")");
    EXPECT_EQ(describe_run(run_in_mode(repo, args, mode)), describe_run(want));
  }
}

}  // namespace testsupport
