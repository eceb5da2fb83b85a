#pragma once
// The user's editor for `why --edit`.

#include <map>
#include <optional>
#include <string>

#include "types/error.hpp"

namespace cli::commit {

// The first of GIT_EDITOR, VISUAL and EDITOR that is set, valid UTF-8 and not
// empty; else "vi". An empty value counts as unset: it names no editor.
std::string choose_editor();

// How the editor ended: status 0, another exit code, or a signal.
struct EditorExit {
  bool success = false;
  std::string status_text;  // "exit status: 1", "signal: 9 (SIGKILL)"
};

// Runs `sh -c '<editor> "$@"' <editor> <file>`: the editor text is shell text
// (options and blanks work as at a prompt), while the file name reaches it as
// an argument and is never part of the script. Inherits standard streams.
Result<EditorExit> run_editor(const std::string& editor, const std::string& file);

}  // namespace cli::commit
