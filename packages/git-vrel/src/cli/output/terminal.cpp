/*
 * Prepares text for whoever reads the output: control characters are escaped when the stream is a
 * terminal, and line starts that a CI runner would take for a command are rewritten. The `Shown`
 * policy is chosen for each stream, so piped output can stay raw while standard error is escaped.
 */
#include "cli/output/terminal.hpp"

#include <unistd.h>

#include "vrel_core/text.hpp"

namespace cli::terminal {

std::string escape_controls(std::string_view text, bool keep_layout) {
  return vrel_core::text::escape_controls(text, {.keep_layout = keep_layout});
}

std::string guard_workflow_commands(std::string text) {
  if (text.find("::") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  std::string_view rest = text;
  while (!rest.empty()) {
    // The runner skips white space before the colons; a line end starts the next line.
    while (!rest.empty() && rest.front() != '\n' && rest.front() != '\r') {
      // White space is measured in bytes, as a no-break space takes two; the loop stops at a line
      // end so that the next line gets its own check.
      std::size_t blank = vrel_core::text::leading_space_len(rest);
      if (blank == 0) break;
      out += rest.substr(0, blank);
      rest.remove_prefix(blank);
    }
    if (rest.starts_with("::")) {
      out += "\\x3a";
      // Drops one colon only; the second is copied with the rest of the line, so `::x` becomes
      // `\x3a:x`.
      rest.remove_prefix(1);
    }
    std::size_t end = rest.find_first_of("\r\n");
    end = end == std::string_view::npos ? rest.size() : end + 1;
    out += rest.substr(0, end);
    rest.remove_prefix(end);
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
