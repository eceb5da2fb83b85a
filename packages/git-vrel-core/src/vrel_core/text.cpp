#include "vrel_core/text.hpp"

#include <array>

namespace vrel_core::text {

namespace {

// The multi-byte members of Unicode White_Space, in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character at the start (or the end) of `s`.
template <bool AtEnd>
std::size_t space_len(std::string_view s) {
  if (s.empty()) return 0;
  char edge = AtEnd ? s.back() : s.front();
  if (is_ascii_space(edge)) return 1;
  if (static_cast<unsigned char>(edge) < 0x80) return 0;
  for (auto w : kWideSpaces)
    if (AtEnd ? s.ends_with(w) : s.starts_with(w)) return w.size();
  return 0;
}

}  // namespace

std::size_t leading_space_len(std::string_view s) { return space_len<false>(s); }
std::size_t trailing_space_len(std::string_view s) { return space_len<true>(s); }

std::string_view trim_start(std::string_view s) {
  while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  for_each_line(s, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

}  // namespace vrel_core::text
