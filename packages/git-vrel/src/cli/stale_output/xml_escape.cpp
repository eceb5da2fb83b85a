#include "cli/stale_output/xml_escape.hpp"

#include "vrel_core/utf8.hpp"

namespace cli::stale_output {

namespace utf8 = vrel_core::utf8;

namespace {

// Calls `one_byte` with each ASCII character XML can carry and appends every
// longer character it can carry to `out` unchanged; what it cannot carry
// becomes U+FFFD.
template <class OneByte>
std::string xml_chars(std::string_view text, OneByte&& one_byte) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const int len = utf8::sequence_length(text);
    if (len < 0) {
      out += utf8::REPLACEMENT;
      text.remove_prefix(static_cast<std::size_t>(-len));
      continue;
    }
    const std::string_view ch = text.substr(0, static_cast<std::size_t>(len));
    text.remove_prefix(ch.size());
    if (ch.size() > 1) {
      // U+FFFE and U+FFFF are not XML characters.
      out += (ch == "\xEF\xBF\xBE" || ch == "\xEF\xBF\xBF") ? utf8::REPLACEMENT : ch;
    } else if (static_cast<unsigned char>(ch[0]) < 0x20 && ch[0] != '\t' && ch[0] != '\n' && ch[0] != '\r') {
      out += utf8::REPLACEMENT;
    } else {
      one_byte(out, ch[0]);
    }
  }
  return out;
}

}  // namespace

std::string xml_attribute(std::string_view text) {
  return xml_chars(text, [](std::string& out, char c) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  });
}

std::string xml_characters(std::string_view text) {
  return xml_chars(text, [](std::string& out, char c) { out += c; });
}

}  // namespace cli::stale_output
