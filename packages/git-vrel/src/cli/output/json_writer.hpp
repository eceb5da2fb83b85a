#pragma once
// JSON text written as it is built, laid out exactly as the JSON library's
// dump with two-space indentation lays out the same document: a report of a
// million entries never needs the library's tree of it, which takes many
// times the text's size. The caller writes keys in the order the document
// prints them (sorted, for the library's objects).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A JSON string as the library writes it (bytes that are not UTF-8 become
// U+FFFD); most texts need no escaping and are copied as they are.
void append_json_string(std::string& out, std::string_view s);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The next member's key (inside an object).
  void key(std::string_view name);

  void string(std::string_view s);
  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  // The shortest decimal that reads back, as the library writes it; null
  // when not finite.
  void number(double d);

  // The text written so far; the caller may take it away between values.
  std::string& text() { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  // Before a value: the separator and indentation of an array element (a
  // member's value follows its key directly).
  void element();

  std::string& out_;
  // One per open container: how many members or elements it holds so far.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

}  // namespace cli
