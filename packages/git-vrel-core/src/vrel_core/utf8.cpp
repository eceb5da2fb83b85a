#include "vrel_core/utf8.hpp"

#include <fmt/format.h>

namespace vrel_core::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the
// length of its maximal valid prefix (0 when the text ends inside it).
std::size_t sequence_at(std::string_view s, std::size_t i, std::optional<std::size_t>& bad) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  unsigned lo = 0x80, hi = 0xBF;
  std::size_t len;
  if (in(c, 0xC2, 0xDF)) len = 2;
  else if (c == 0xE0) { len = 3; lo = 0xA0; }
  else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) len = 3;
  else if (c == 0xED) { len = 3; hi = 0x9F; }
  else if (c == 0xF0) { len = 4; lo = 0x90; }
  else if (in(c, 0xF1, 0xF3)) len = 4;
  else if (c == 0xF4) { len = 4; hi = 0x8F; }
  else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = std::nullopt;  // cut off by the end of the text
      return 0;
    }
    auto d = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? !in(d, lo, hi) : !in(d, 0x80, 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string Utf8Error::describe() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> first_error(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<std::size_t> bad;
    std::size_t n = sequence_at(s, i, bad);
    if (n == 0) return Utf8Error{i, bad};
    i += n;
  }
  return std::nullopt;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<std::size_t> bad;
    std::size_t n = sequence_at(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    out.append(kReplacement);
    // An incomplete sequence at the end is replaced as a whole.
    i = bad ? i + *bad : s.size();
  }
  return out;
}

}  // namespace vrel_core::utf8
