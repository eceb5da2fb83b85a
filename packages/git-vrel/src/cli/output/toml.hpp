#pragma once
// A small TOML writer for flat documents: key-value lines, table and
// array-of-tables headers, blank lines. The caller decides the layout; this
// file decides how each value is written so that a TOML reader gets back
// exactly the text given.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli::toml {

// A string value: between double quotes when nothing needs escaping; with a
// line feed, a multi-line basic string; otherwise a basic string with escapes.
// Controls (C0, DEL, C1) are always escaped, so the document is safe to show
// on a terminal. Bytes that are not UTF-8 become U+FFFD, as TOML text is UTF-8.
std::string string_value(std::string_view text);

class Document {
 public:
  // `key` is a bare key (letters, digits, "_" and "-").
  void string(std::string_view key, std::string_view text);
  void boolean(std::string_view key, bool value);
  void integer(std::string_view key, std::uint64_t value);
  void empty_array(std::string_view key);
  // "[name]" and "[[name]]".
  void table(std::string_view name);
  void array_table(std::string_view name);
  void blank_line();

  const std::string& text() const { return out_; }

 private:
  void key_value(std::string_view key, std::string_view value);
  std::string out_;
};

}  // namespace cli::toml
