#pragma once
// Timing and counters. Off unless --perf or GIT_VREL_PERF says otherwise; while
// off, an instrumented site costs one relaxed byte load and reads no clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/error.hpp"

namespace perf {

// Written once by init() before any thread starts; read-only afterwards.
extern std::atomic<bool> ENABLED;

inline bool enabled() { return ENABLED.load(std::memory_order_relaxed); }

// Sets the switch: --perf wins; else GIT_VREL_PERF trimmed and lower-cased is
// one of "1", "on", "yes", "true".
void init(bool perf_flag);
// The environment rule on its own, for tests. `value` is nullopt when unset or
// not valid UTF-8.
bool env_value_enables(std::optional<std::string_view> value);

// A scope guard that prints "git-vrel perf: {name} {ms:.3} ms" when it ends,
// if timing was on when it began.
class Span {
 public:
  explicit Span(const char* name)
      : name_(name), start_(enabled() ? std::optional(std::chrono::steady_clock::now()) : std::nullopt) {}
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  const char* name_;
  std::optional<std::chrono::steady_clock::time_point> start_;
};

inline Span span(const char* name) { return Span(name); }

// "git-vrel perf: {text}" when timing is on.
void note(std::string_view text);
// "git-vrel perf: {name} {value}" when timing is on.
void counter(std::string_view name, std::uint64_t value);
// The span line for a duration (exposed for tests of the number format).
std::string span_line(std::string_view name, std::chrono::nanoseconds elapsed);

// The work a process-wide counter counts. A command that runs that work
// twice in one process (the re-scan after --fix) resets its counters
// first, so that each report tells of its own run.
enum class Run { pass, fix, list };

// Process-wide counters, each registered under its run and the name it is
// printed under when it is defined. Relaxed atomics: they order nothing, and
// reporters read them after the workers that add to them have been joined.
class Counter {
 public:
  enum class Unit { count, ns };
  // A counter of nanoseconds is printed in microseconds (truncated).
  Counter(Run run, const char* name, Unit unit = Unit::count);
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  std::atomic<std::uint64_t> value{0};
  const Run run;
  const char* const name;
  const Unit unit;

 private:
  friend void reset(Run run);
  Counter* next_;  // the counter registered before this one
};

inline void add(Counter& c, std::uint64_t n) { c.value.fetch_add(n, std::memory_order_relaxed); }
inline void reset(Counter& c) { c.value.store(0, std::memory_order_relaxed); }
inline std::uint64_t get(const Counter& c) { return c.value.load(std::memory_order_relaxed); }
// Zeroes every counter of `run`.
void reset(Run run);
// Adds only while timing is on, as the perf counters do.
inline void add_if_enabled(Counter& c, std::uint64_t n) {
  if (enabled()) add(c, n);
}
// "git-vrel perf: {name} {value}" for a registered counter, when timing is on.
void counter(const Counter& c);

extern Counter REPO_OPEN_CALLS;
extern Counter ATTR_FOR_CALLS;
extern Counter IS_ANCESTOR_SUBPROCESS_CALLS;
extern Counter IS_ANCESTOR_MEMO_HITS;
extern Counter L1_HITS;
extern Counter L1_MISSES;
extern Counter L2_HITS;
extern Counter L2_MISSES;
extern Counter L2_READ_NS;
extern Counter L2_WRITE_NS;
extern Counter L2_BYTES_READ;
extern Counter L2_BYTES_WRITTEN;
extern Counter LIST_DISCOVER_NS;
extern Counter LIST_VRELS_DISCOVERED;
extern Counter LIST_PARSE_NS;
extern Counter LIST_VRELS_PARSED;
extern Counter LIST_LAYER_READS;
extern Counter LIST_BYTES_PARSED;
extern Counter LIST_GLOB_SCAN_NS;
extern Counter FIX_PRE_RESOLVE_NS;
extern Counter FIX_APPLY_NS;
extern Counter FIX_POST_RESOLVE_NS;
extern Counter FIX_REWRITABLE_ANCHORS;
extern Counter FIX_HASH_CALLS;
extern Counter FIX_VRELS_REWRITTEN;

// One per-anchor row of the stale command's timing trace.
struct TraceRow {
  const char* status = "";  // the verdict's name
  std::uint64_t wall_us = 0;
  std::string vrel;
  std::string anchor_id;
  std::string anchor_sha;
  std::string path;
  bool fast_path = false;
};

// Elapsed nanoseconds since `start`.
inline std::uint64_t elapsed_ns(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

// Runs `job` and, while timing is on, adds its elapsed nanoseconds to `into`.
template <class F>
auto timed_into(Counter& into, F&& job) -> decltype(job()) {
  if (!enabled()) return job();
  auto start = std::chrono::steady_clock::now();
  auto result = job();
  add(into, elapsed_ns(start));
  return result;
}

// Reads a whole file, timing it into L2_READ_NS.
Result<std::string> time_l2_read(const std::string& path);
// Runs a cache-entry writer, timing it into L2_WRITE_NS.
template <class Writer>
auto time_l2_write(Writer&& writer) -> decltype(writer()) {
  return timed_into(L2_WRITE_NS, std::forward<Writer>(writer));
}
// Runs the parallel parse job of the vrel loader, timing it into LIST_PARSE_NS.
template <class Job>
auto time_list_parse(Job&& job) -> decltype(job()) {
  return timed_into(LIST_PARSE_NS, std::forward<Job>(job));
}

}  // namespace perf
