#include "resolver/layers/hunks_in_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "resolver/layers/hunks.hpp"

namespace resolver::layers {

namespace {

// Bytes compared at a time before a difference is looked for byte by byte.
constexpr std::size_t kBlock = 4096;

// The length of the common start of `a` and `b`, each `n` bytes long.
std::size_t common_start(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    const std::size_t k = std::min(kBlock, n - i);
    if (std::memcmp(a + i, b + i, k) != 0) {
      while (a[i] == b[i]) ++i;
      return i;
    }
    i += k;
  }
  return n;
}

// One past the last place where `a` and `b`, each `n` bytes long, differ;
// 0 when they are equal.
std::size_t last_difference_end(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = n; i > 0;) {
    const std::size_t k = std::min(kBlock, i);
    if (std::memcmp(a + i - k, b + i - k, k) != 0) {
      while (a[i - 1] == b[i - 1]) --i;
      return i;
    }
    i -= k;
  }
  return 0;
}

// What one read of the new version tells against the old: the bytes both
// start with, and where the bytes they end with begin in the new version.
struct Ends {
  std::uint64_t start = 0;
  std::uint64_t end_from = 0;
};

std::optional<Ends> common_ends(std::string_view old_bytes, std::uint64_t new_size, const PieceReader& read_new) {
  const std::uint64_t n_old = old_bytes.size();
  const std::uint64_t common = std::min(n_old, new_size);
  // New bytes from `tail` on are compared with the old ones at the same
  // distance from the end.
  const std::uint64_t tail = new_size - common;
  const char* old_tail = old_bytes.data() + (n_old - common);
  Ends ends{0, tail};
  bool in_start = true;
  bool too_long = false;
  std::uint64_t at = 0;
  const bool read = read_new([&](std::string_view piece) {
    if (too_long || piece.size() > new_size - at) {
      too_long = true;
      return;
    }
    if (in_start) {
      const std::uint64_t k = at < common ? std::min<std::uint64_t>(piece.size(), common - at) : 0;
      const std::size_t same = common_start(piece.data(), old_bytes.data() + at, k);
      ends.start = at + same;
      in_start = same == piece.size();
    }
    const std::uint64_t from = std::max(at, tail);
    if (from < at + piece.size()) {
      const std::size_t end =
          last_difference_end(piece.data() + (from - at), old_tail + (from - tail), at + piece.size() - from);
      if (end > 0) ends.end_from = from + end;
    }
    at += piece.size();
  });
  if (!read || too_long || at != new_size) return std::nullopt;
  return ends;
}

}  // namespace

std::optional<std::vector<Hunk>> hunks_to_pieces(std::string_view old_bytes, std::uint64_t new_size,
                                                 const PieceReader& read_new) {
  // 1. The common start and end, in bytes.
  const auto ends = common_ends(old_bytes, new_size, read_new);
  if (!ends) return std::nullopt;
  const std::uint64_t n_old = old_bytes.size();
  if (n_old == new_size && ends->start == n_old) return std::vector<Hunk>{};
  // 2. In whole lines: the start up to its last line feed; the end from the
  // first place at or past `lo` (in the old version; `lo_new` in the new)
  // where a line starts in both, never reaching into the start.
  const void* last_feed = ends->start ? ::memrchr(old_bytes.data(), '\n', ends->start) : nullptr;
  const std::uint64_t start = last_feed ? static_cast<const char*>(last_feed) - old_bytes.data() + 1 : 0;
  const std::uint64_t end_bytes = std::min(new_size - ends->end_from, std::min(n_old, new_size) - start);
  const std::uint64_t lo = n_old - end_bytes;
  const std::uint64_t lo_new = new_size - end_bytes;
  // The first line start in the old version past `lo`: the byte before it, a
  // line feed in the common end, is one in the new version too.
  auto next_line = [&] {
    const void* feed = std::memchr(old_bytes.data() + lo, '\n', n_old - lo);
    return feed ? static_cast<std::uint64_t>(static_cast<const char*>(feed) - old_bytes.data() + 1) : n_old;
  };
  const bool old_line_at_lo = lo == 0 || old_bytes[lo - 1] == '\n';
  std::uint64_t old_to = old_line_at_lo ? lo : next_line();
  // 3. The new lines between, read again and held.
  const std::uint64_t new_to = old_to - lo + lo_new;
  std::string middle;
  if (new_to > start) {
    middle.reserve(new_to - start);
    std::uint64_t at = 0;
    const bool read = read_new([&](std::string_view piece) {
      const std::uint64_t from = std::max(at, start);
      const std::uint64_t to = std::min(at + piece.size(), new_to);
      if (from < to) middle.append(piece.substr(from - at, to - from));
      at += piece.size();
    });
    if (!read || at != new_size || middle.size() != new_to - start) return std::nullopt;
  }
  if (old_to == lo && !middle.empty() && middle.back() != '\n') {
    // No line starts at `lo_new` in the new version: the end begins a line
    // later, and the bytes up to there are the old version's.
    old_to = next_line();
    middle.append(old_bytes.substr(lo, old_to - lo));
  }
  // 4. Their hunks, numbered past the common start's lines.
  const auto shift = static_cast<std::uint32_t>(std::count(old_bytes.data(), old_bytes.data() + start, '\n'));
  std::vector<Hunk> hunks = histogram_hunks(old_bytes.substr(start, old_to - start), middle);
  for (Hunk& h : hunks) {
    h.old_start += shift;
    h.new_start += shift;
  }
  return hunks;
}

}  // namespace resolver::layers
