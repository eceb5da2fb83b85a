/*
 * Keeps the timing switch, the list of registered counters and the lines printed to standard
 * error. Counters link themselves into one list as they are constructed, and a reset walks that
 * list for the counters of one run. The switch is set from the flag or the environment and is then
 * consulted by notes and counter reports; a span instead goes by whether it recorded a start time.
 * Finished lines go through one writer.
 */
#include "perf/perf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

#include "sys/file.hpp"

namespace perf {

std::atomic<bool> ENABLED{false};

namespace {
// The newest registered counter. Counters register while the process starts,
// before any thread does; zero-initialised, so it is there before any of them.
constinit Counter* newest_counter = nullptr;
}  // namespace

// Pushes the counter on the front of the list. Nothing unlinks it again, so a counter must live as
// long as resets can happen, which means static storage.
Counter::Counter(Run r, const char* n, Unit u) : run(r), name(n), unit(u), next_(newest_counter) {
  newest_counter = this;
}

void reset(Run run) {
  for (Counter* c = newest_counter; c; c = c->next_)
    if (c->run == run) reset(*c);
}

// Converts by unit before handing over to the overload that checks the switch; 12345 ns is
// reported as 12.
void counter(const Counter& c) { counter(c.name, c.unit == Counter::Unit::ns ? get(c) / 1000 : get(c)); }

constexpr auto ns = Counter::Unit::ns;

Counter REPO_OPEN_CALLS{Run::pass, "session.repo-open-calls"};
Counter ATTR_FOR_CALLS{Run::pass, "session.attr-for-calls"};
Counter IS_ANCESTOR_SUBPROCESS_CALLS{Run::pass, "session.is-ancestor-subprocess-calls"};
Counter IS_ANCESTOR_MEMO_HITS{Run::pass, "session.is-ancestor-memo-hits"};
Counter L1_HITS{Run::pass, "cache.l1-hits"};
Counter L1_MISSES{Run::pass, "cache.l1-misses"};
Counter L2_HITS{Run::pass, "cache.l2-hits"};
Counter L2_MISSES{Run::pass, "cache.l2-misses"};
// The printed name ends in "us" although the stored value is in nanoseconds; the unit argument
// makes the report divide.
Counter L2_READ_NS{Run::pass, "cache.l2-read-us", ns};
Counter L2_WRITE_NS{Run::pass, "cache.l2-write-us", ns};
Counter L2_BYTES_READ{Run::pass, "cache.l2-bytes-read"};
Counter L2_BYTES_WRITTEN{Run::pass, "cache.l2-bytes-written"};
Counter LIST_DISCOVER_NS{Run::list, "list.discover-us", ns};
Counter LIST_VRELS_DISCOVERED{Run::list, "list.vrels-discovered"};
Counter LIST_PARSE_NS{Run::list, "list.parse-us", ns};
Counter LIST_VRELS_PARSED{Run::list, "list.vrels-parsed"};
Counter LIST_LAYER_READS{Run::list, "list.layer-reads"};
Counter LIST_BYTES_PARSED{Run::list, "list.bytes-parsed"};
Counter LIST_GLOB_SCAN_NS{Run::list, "list.glob-scan-us", ns};
Counter FIX_PRE_RESOLVE_NS{Run::fix, "fix.pre-resolve-us", ns};
Counter FIX_APPLY_NS{Run::fix, "fix.apply-us", ns};
Counter FIX_POST_RESOLVE_NS{Run::fix, "fix.post-resolve-us", ns};
Counter FIX_REWRITABLE_ANCHORS{Run::fix, "fix.rewritable-anchors"};
Counter FIX_HASH_CALLS{Run::fix, "fix.hash-calls"};
Counter FIX_VRELS_REWRITTEN{Run::fix, "fix.vrels-rewritten"};

namespace {

// Unicode white space as it can appear in UTF-8 at either end of the value.
size_t leading_space(std::string_view s) {
  // Sequences of more than one byte are matched whole, so a lone byte out of one of them is not
  // taken for white space.
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
  // An empty view yields 0 here, matches nothing below and returns 0, which ends the trimming
  // loop.
  unsigned char c = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' && static_cast<unsigned char>(s[2]) >= 0x80 &&
      static_cast<unsigned char>(s[2]) <= 0x8A)
    return 3;  // U+2000..U+200A
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  // Trailing: try each possible code point length from the end.
  bool trimmed = true;
  while (trimmed && !s.empty()) {
    trimmed = false;
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      std::string_view tail = s.substr(s.size() - len);
      // The tail must be one white-space character and nothing more. In "a b" the two-byte tail "
      // b" starts with a space of length 1, not 2, so the text stays whole.
      if (leading_space(tail) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

void write_line(const std::string& line) {
  // One fwrite under stdio's stream lock keeps lines of different threads whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// Lower-cases ASCII letters only, and compares the entire trimmed value: "On" enables, "enabled"
// does not.
bool env_value_enables(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string v(trim_unicode(*value));
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

// The flag returns before the environment is read. Otherwise the switch is stored either way, so
// an unset or invalid variable turns timing off.
void init(bool perf_flag) {
  if (perf_flag) {
    ENABLED.store(true, std::memory_order_relaxed);
    return;
  }
  const char* raw = std::getenv("GIT_VREL_PERF");
  std::optional<std::string_view> value;
  if (raw && vrel_core::utf8::is_valid(raw)) value = raw;
  ENABLED.store(env_value_enables(value), std::memory_order_relaxed);
}

std::string span_line(std::string_view name, std::chrono::nanoseconds elapsed) {
  auto ns = elapsed.count();
  // Whole seconds and the remainder are converted apart: 1234567891 ns gives 1 + 0.234567891 s,
  // printed as 1234.568 ms.
  double ms = (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) * 1000.0;
  return fmt::format("git-vrel perf: {} {:.3f} ms\n", name, ms);
}

// The start time decides, not the current switch, so a span begun while timing was off stays
// silent.
Span::~Span() {
  if (!start_) return;
  write_line(span_line(name_, std::chrono::steady_clock::now() - *start_));
}

void note(std::string_view text) {
  if (enabled()) write_line(fmt::format("git-vrel perf: {}\n", text));
}

void counter(std::string_view name, std::uint64_t value) {
  if (enabled()) write_line(fmt::format("git-vrel perf: {} {}\n", name, value));
}

// The time is added whether or not the read succeeds.
Result<std::string> time_l2_read(const std::string& path) {
  return timed_into(L2_READ_NS, [&] { return sys::read_file(path); });
}

}  // namespace perf
