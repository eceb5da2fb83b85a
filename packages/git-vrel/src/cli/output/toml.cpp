/*
 * Writes TOML by appending finished lines to one string. Pairs go through `key_value`, which
 * expects a value already in TOML form; texts get that form from `string_value`, which replaces
 * bad UTF-8 and then picks plain quotes, escapes or a multi-line string. The order of calls is not
 * checked: a pair belongs to the last header written, so root keys must come first.
 */
#include "cli/output/toml.hpp"

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

namespace cli::toml {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; }

// C1 controls are U+0080 to U+009F, in UTF-8 the byte 0xc2 followed by 0x80 to 0x9f.
bool is_c1(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

void append_escaped(std::string& out, std::string_view s, bool keep_line_feeds) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (is_c1(s, i)) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(s[++i]));
      continue;
    }
    if (!needs_escape(c)) {
      out += s[i];
      continue;
    }
    switch (c) {
      case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
      // Escaped in a multi-line string too, where three quotes in a row would end the value.
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: out += fmt::format("\\u{:04X}", c);
    }
  }
}

}  // namespace

std::string string_value(std::string_view text) {
  // Declared outside the branch because `text` may point into it until the function returns.
  std::string valid;
  if (!vrel_core::utf8::is_valid(text)) {
    vrel_core::utf8::append_lossy(valid, text);
    text = valid;
  }
  bool plain = true;
  for (std::size_t i = 0; i < text.size() && plain; ++i)
    plain = !needs_escape(static_cast<unsigned char>(text[i])) && !is_c1(text, i);
  if (plain) return fmt::format("\"{}\"", text);
  std::string out;
  bool multi_line = text.find('\n') != std::string_view::npos;
  // A line feed right after the opening delimiter is not part of the value.
  out += multi_line ? "\"\"\"\n" : "\"";
  append_escaped(out, text, multi_line);
  out += multi_line ? "\"\"\"" : "\"";
  return out;
}

void Document::key_value(std::string_view key, std::string_view value) {
  out_ += key;
  out_ += " = ";
  out_ += value;
  out_ += '\n';
}

void Document::string(std::string_view key, std::string_view text) { key_value(key, string_value(text)); }
void Document::boolean(std::string_view key, bool value) { key_value(key, value ? "true" : "false"); }
void Document::integer(std::string_view key, std::uint64_t value) { key_value(key, fmt::format("{}", value)); }
void Document::empty_array(std::string_view key) { key_value(key, "[]"); }
void Document::table(std::string_view name) { out_ += fmt::format("[{}]\n", name); }
void Document::array_table(std::string_view name) { out_ += fmt::format("[[{}]]\n", name); }
void Document::blank_line() { out_ += '\n'; }

}  // namespace cli::toml
