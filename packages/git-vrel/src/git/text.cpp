#include "git/text.hpp"

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

namespace git {

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  vrel_core::utf8::append_lossy(out, bytes);
  return out;
}

std::optional<std::string> utf8_error(std::string_view s) {
  // Valid text is the common case; the fast check spares the walk below.
  if (vrel_core::utf8::is_valid(s)) return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    int n = vrel_core::utf8::sequence_length(s.substr(i));
    if (n > 0) {
      i += static_cast<std::size_t>(n);
      continue;
    }
    std::size_t bad = static_cast<std::size_t>(-n);
    // A sequence cut off by the end of the bytes is incomplete, not invalid.
    if (i + bad == s.size() && static_cast<unsigned char>(s[i]) >= 0xC2)
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad, i);
  }
  return std::nullopt;
}

}  // namespace git
