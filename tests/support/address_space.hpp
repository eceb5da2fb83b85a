#pragma once
// `git vrel` run under a kernel limit on its address space, the caches
// off: memory bounds are asserted by the kernel refusing what a run would
// take beyond them, never by measuring the run.

#include <cstddef>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace testsupport {

// Whether a limit on the address space can hold a run of this build: the
// address sanitizer reserves terabytes of shadow memory as a program starts,
// so an instrumented build starts under no such limit at all.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressLimitsHold = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressLimitsHold = false;
#else
inline constexpr bool kAddressLimitsHold = true;
#endif
#else
inline constexpr bool kAddressLimitsHold = true;
#endif

// Skips the test where `kAddressLimitsHold` is false.
#define SKIP_WHERE_ADDRESS_LIMITS_FAIL() \
  if (!testsupport::kAddressLimitsHold) GTEST_SKIP() << "an address-space limit cannot hold a sanitized build"

// `git vrel args...` in the work tree with at most `kib` KiB of address
// space (no bound for 0).
inline RunResult vrel_within(const ScratchRepo& repo, std::size_t kib, const std::vector<std::string>& args,
                             int timeout_seconds) {
  RunOptions o;
  o.cwd = repo.root();
  o.env = ScratchRepo::base_env();
  o.env["GIT_VREL_CACHE"] = "0";
  o.env["GIT_VREL_CACHE_V2"] = "0";
  // Few malloc arenas, so that the limit measures what the run holds rather
  // than what each thread's arena reserves.
  o.env["MALLOC_ARENA_MAX"] = "2";
  o.timeout_seconds = timeout_seconds;
  const std::string limit = kib ? "ulimit -v " + std::to_string(kib) : std::string("true");
  std::vector<std::string> argv = {"sh", "-c", limit + " && exec \"$0\" \"$@\"", git_vrel_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, o);
}

// `git vrel stale args...` the same way.
inline RunResult stale_within(const ScratchRepo& repo, std::size_t kib, const std::vector<std::string>& args,
                              int timeout_seconds) {
  std::vector<std::string> all = {"stale"};
  all.insert(all.end(), args.begin(), args.end());
  return vrel_within(repo, kib, all, timeout_seconds);
}

}  // namespace testsupport
