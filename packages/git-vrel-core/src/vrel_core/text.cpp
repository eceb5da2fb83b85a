#include "vrel_core/text.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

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

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length. A malformed
// sequence decodes as U+FFFD over the bytes it spans.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  int len = utf8::sequence_length(s.substr(i));
  if (len < 0) {
    cp = 0xFFFD;
    return static_cast<size_t>(-len);
  }
  unsigned char c = static_cast<unsigned char>(s[i]);
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return static_cast<size_t>(len);
}

// The embeddings, overrides and isolates that reorder the text shown around
// them: a name or line holding one can read as something else.
bool is_bidi_control(char32_t cp) { return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069); }

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  return !is_bidi_control(cp);
}

}  // namespace

std::string escape_controls(std::string_view text, EscapeOptions options) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7F) out += text[i];
      else if (options.keep_layout && (c == '\n' || c == '\t')) out += text[i];
      else out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (int bad = utf8::sequence_length(text.substr(i)); bad < 0) {
      // Not UTF-8: the bytes themselves, shown or kept.
      for (size_t end = i + static_cast<size_t>(-bad); i < end; ++i) {
        if (options.invalid_bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
        else out += text[i];
      }
      continue;
    }
    char32_t cp;
    size_t len = decode(text, i, cp);
    if (printable(cp)) {
      out.append(text.substr(i, len));
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode(text, i, cp);
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp == 0xFFFD) out.append(utf8::REPLACEMENT);  // also stands in for malformed bytes
        else if (printable(cp)) out.append(text.substr(i, len));
        else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace vrel_core::text
