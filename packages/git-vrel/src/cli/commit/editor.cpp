/*
 * Picks an editor command from the environment, then runs it on one file through the shell and
 * waits for it to end. An error means that the shell could not be started or waited for. A missing
 * editor is instead a shell exit status of 127, so callers must also check `success`.
 */
#include "cli/commit/editor.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

extern char** environ;

namespace cli::commit {

std::string choose_editor() {
  for (const char* name : {"GIT_EDITOR", "VISUAL", "EDITOR"}) {
    const char* v = std::getenv(name);
    if (v && *v && vrel_core::utf8::is_valid(v)) return v;
  }
  return "vi";
}

Result<EditorExit> run_editor(const std::string& editor, const std::string& file) {
  std::string script = editor + " \"$@\"";
  // The word after the script becomes `$0`, so `"$@"` expands to the file alone.
  std::vector<std::string> words = {"sh", "-c", script, editor, file};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return types::Error::io(rc).context(fmt::format("failed to spawn editor `{}`", editor));
  int status = 0;
  // A signal caught here can interrupt the wait while the editor still runs, so EINTR waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return types::Error::io(errno).context(fmt::format("failed to spawn editor `{}`", editor));
  }
  if (WIFEXITED(status))
    return EditorExit{WEXITSTATUS(status) == 0, fmt::format("exit status: {}", WEXITSTATUS(status))};
  int sig = WTERMSIG(status);
  const char* abbrev = ::sigabbrev_np(sig);
  return EditorExit{false, abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig)};
}

}  // namespace cli::commit
