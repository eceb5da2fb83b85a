#pragma once
// Text from vrel files (names, paths, why texts) shown to a person. A
// repository can hold any bytes there, and escape sequences printed raw to a
// terminal can rewrite the screen or the window title; on a terminal they are
// shown escaped, while pipes and files get the bytes unchanged.

#include <string>
#include <string_view>

namespace cli::terminal {

// How a human report shows repository text.
struct Shown {
  bool escape = false;  // set when the output is a terminal

  // A one-line field: every control character escaped.
  std::string line(std::string_view text) const;
  // The same, appended to `out`.
  void append_line(std::string& out, std::string_view text) const;
  // A text of several lines: line feeds and tabs kept, other controls escaped.
  std::string lines(std::string_view text) const;
};

// The policy for standard output or standard error as they are now.
Shown for_stdout();
Shown for_stderr();

// C0 controls, DEL, C1 controls and the bidirectional embeddings, overrides
// and isolates as "\x1b" or "\u{202e}"; a line feed and a tab only when
// `keep_layout` is false. Anything else is copied.
std::string escape_controls(std::string_view text, bool keep_layout);

// A CI runner reads every line of a job's output that begins with "::"
// (after white space) as a workflow command. In such a line of `text` the
// first colon is written "\x3a", so that repository text in a report never
// issues one. Lines end at a line feed or a carriage return, as the runner
// splits them. None of a report's own lines begins so.
std::string guard_workflow_commands(std::string text);

}  // namespace cli::terminal
