#include "git/text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace git {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of the maximal invalid prefix (at least 1), or -1 when the sequence
// is cut off by the end of the input.
int valid_sequence_len(std::string_view s, std::size_t i, int& bad) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  int need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 2;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else {
    bad = 1;
    return 0;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = -1;
      return 0;
    }
    std::uint8_t x = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    int bad = 0;
    int n = valid_sequence_len(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
      continue;
    }
    out += "\xEF\xBF\xBD";
    if (bad < 0) break;  // a cut-off sequence at the end is one replacement
    i += static_cast<std::size_t>(bad);
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    int bad = 0;
    int n = valid_sequence_len(s, i, bad);
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    if (bad < 0) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
  }
  return std::nullopt;
}

}  // namespace git
