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

Counter REPO_OPEN_CALLS{0};
Counter ATTR_FOR_CALLS{0};
Counter IS_ANCESTOR_SUBPROCESS_CALLS{0};
Counter IS_ANCESTOR_MEMO_HITS{0};
Counter L1_HITS{0};
Counter L1_MISSES{0};
Counter L2_HITS{0};
Counter L2_MISSES{0};
Counter L2_READ_NS{0};
Counter L2_WRITE_NS{0};
Counter L2_BYTES_READ{0};
Counter L2_BYTES_WRITTEN{0};
Counter LIST_DISCOVER_NS{0};
Counter LIST_VRELS_DISCOVERED{0};
Counter LIST_PARSE_NS{0};
Counter LIST_VRELS_PARSED{0};
Counter LIST_LAYER_READS{0};
Counter LIST_BYTES_PARSED{0};
Counter LIST_GLOB_SCAN_NS{0};
Counter FIX_PRE_RESOLVE_NS{0};
Counter FIX_APPLY_NS{0};
Counter FIX_POST_RESOLVE_NS{0};
Counter FIX_REWRITABLE_ANCHORS{0};
Counter FIX_HASH_CALLS{0};
Counter FIX_VRELS_REWRITTEN{0};

namespace {

// Unicode white space as it can appear in UTF-8 at either end of the value.
size_t leading_space(std::string_view s) {
  static constexpr std::string_view multi[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
      "\xE2\x81\x9F", "\xE3\x80\x80"};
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

bool env_value_enables(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string v(trim_unicode(*value));
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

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
  double ms = (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) * 1000.0;
  return fmt::format("git-vrel perf: {} {:.3f} ms\n", name, ms);
}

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

Result<std::string> time_l2_read(const std::string& path) {
  return timed_into(L2_READ_NS, [&] { return sys::read_file(path); });
}

}  // namespace perf
