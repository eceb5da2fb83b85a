/*
 * Builds indented JSON straight into the caller's string. The top of `counts_` decides between a
 * first entry and a comma, and its size gives the indentation. Values pass through `element()`,
 * which `key()` tells by a flag to stay on the key's line. Calls must nest as the document does:
 * `key()` and the closing calls need an open container.
 */
#include "cli/output/json_writer.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "vrel_core/utf8.hpp"

namespace cli {

void append_json_string(std::string& out, std::string_view s) {
  bool plain = vrel_core::utf8::is_valid(s) && std::none_of(s.begin(), s.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void JsonWriter::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The root value has no container around it, so it gets neither separator nor indentation.
  if (counts_.empty()) return;
  out_ += counts_.back()++ == 0 ? "\n" : ",\n";
  out_.append(2 * counts_.size(), ' ');
}

void JsonWriter::key(std::string_view name) {
  out_ += counts_.back()++ == 0 ? "\n" : ",\n";
  out_.append(2 * counts_.size(), ' ');
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  element();
  out_ += bracket;
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  std::size_t count = counts_.back();
  counts_.pop_back();
  // An empty container closes on the same line, as `{}`; otherwise the bracket is indented one
  // level less, its count being popped already.
  if (count > 0) {
    out_ += '\n';
    out_.append(2 * counts_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::string(std::string_view s) {
  element();
  append_json_string(out_, s);
}

void JsonWriter::null() {
  element();
  out_ += "null";
}

void JsonWriter::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void JsonWriter::number(std::uint64_t n) {
  element();
  out_ += std::to_string(n);
}

void JsonWriter::number(double d) {
  element();
  out_ += std::isfinite(d) ? nlohmann::json(d).dump() : "null";
}

}  // namespace cli
