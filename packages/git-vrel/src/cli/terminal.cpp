/*
 * Escapes control characters in text bound for a terminal and hands it through unchanged
 * otherwise. for_stdout and for_stderr decide this per stream with isatty, so redirecting one does
 * not change the other; `line` and `lines` differ in the keep_layout flag they pass.
 */
#include "cli/terminal.hpp"

#include <unistd.h>

#include "vrel_core/text.hpp"

namespace cli::terminal {

std::string escape_controls(std::string_view text, bool keep_layout) {
  return vrel_core::text::escape_controls(text, {.keep_layout = keep_layout});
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
