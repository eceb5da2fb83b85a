#include "cli/terminal.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace cli::terminal {

std::string escape_controls(std::string_view text, bool keep_layout) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (keep_layout && (c == '\n' || c == '\t')) {
      out += text[i];
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F in UTF-8: terminals may act on these as on ESC.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Shown::line(std::string_view text) const {
  return escape ? escape_controls(text, false) : std::string(text);
}

void Shown::append_line(std::string& out, std::string_view text) const {
  if (escape) out += escape_controls(text, false);
  else out += text;
}

std::string Shown::lines(std::string_view text) const {
  return escape ? escape_controls(text, true) : std::string(text);
}

Shown for_stdout() { return Shown{::isatty(STDOUT_FILENO) == 1}; }
Shown for_stderr() { return Shown{::isatty(STDERR_FILENO) == 1}; }

}  // namespace cli::terminal
