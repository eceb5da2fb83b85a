/*
 * Builds GitHub Actions annotation text from a stale report, one line per finding in report order.
 * Both public escape functions share one pass over the characters. render_github escapes the path
 * as a property value and the code with its layer letter as a message, so neither can end its own
 * part of the line.
 */
#include "cli/stale_output/annotations.hpp"

#include <fmt/format.h>

#include "cli/stale_output/codes.hpp"

namespace cli::stale_output {

namespace {

// Works on single input characters, so a "%" written by an escape is not escaped again: "%\n"
// gives "%25%0A".
std::string escape(std::string_view text, bool property) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '%': out += "%25"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case ':': out += property ? "%3A" : ":"; break;
      case ',': out += property ? "%2C" : ","; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_annotation_message(std::string_view text) { return escape(text, false); }
std::string escape_annotation_property(std::string_view text) { return escape(text, true); }

std::string render_github(const StaleReport& report) {
  namespace status = resolver::engine::anchor::status;
  std::string out;
  for (const auto& f : report.findings) {
    const char* level = std::holds_alternative<status::Moved>(f.status) ? "warning" : "error";
    std::string properties = "file=" + escape_annotation_property(f.anchored.path);
    // A whole-file anchor has no start line to point at, so its annotation names the file alone.
    if (!vrel_core::is_whole_file(f.anchored.extent))
      properties += fmt::format(",line={}", vrel_core::extent_start(f.anchored.extent));
    out += fmt::format("::{} {}::{}\n", level, properties,
                       escape_annotation_message(fmt::format("{} [{}]", status_code(f.status), layer_letter(f.source))));
  }
  return out;
}

}  // namespace cli::stale_output
