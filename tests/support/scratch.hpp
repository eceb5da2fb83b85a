#pragma once
// Test helpers: temporary directories, child processes and scratch Git
// repositories made with the real `git`. Everything is removed on destruction.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

// The user and group a process runs as.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct RunOptions {
  fs::path cwd;
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::optional<std::string> input;                       // nullopt: /dev/null
  int timeout_seconds = 120;
  std::optional<Identity> user;  // nullopt: as this process; else needs root
};

// Runs argv[0] (looked up on PATH) with the given arguments; never throws on a
// non-zero exit.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// The built git-vrel binary.
std::string git_vrel_bin();

// Writes `content` to `path`, creating parent directories.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);

// `text` with the first `from` replaced by `to` (which must occur).
std::string replaced(std::string text, const std::string& from, const std::string& to);

// A scratch repository with a fixed identity and no user configuration.
class ScratchRepo {
 public:
  // `init_args` are extra arguments for `git init` (for example "--bare").
  explicit ScratchRepo(std::vector<std::string> init_args = {});
  const fs::path& root() const { return dir_.path(); }

  // Runs git in the work tree; fails the current test when git fails.
  std::string git(const std::vector<std::string>& args);
  // Runs git and returns the whole result, whatever the exit code.
  RunResult git_result(const std::vector<std::string>& args, const std::optional<std::string>& input = {});
  // Runs the built git-vrel in `cwd` (default: the work tree).
  RunResult vrel(const std::vector<std::string>& args, RunOptions opts = {});
  // Runs each git-vrel command in turn; fails the current test and returns
  // false at the first that fails.
  bool vrels(const std::vector<std::vector<std::string>>& commands);
  // Runs the real `git` (default: in the work tree) with the built git-vrel
  // first on PATH, so that `git vrel ...` and a merge driver line run it as
  // any user's installation would: with the environment Git gives it.
  RunResult git_with_vrel(const std::vector<std::string>& args, RunOptions opts = {});

  // The same with a terminal as standard output and standard error (both in
  // `out`, line feeds as the terminal sends them back: "\r\n" made "\n").
  RunResult vrel_on_terminal(const std::vector<std::string>& args);

  void write(const std::string& rel, const std::string& content);
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // Every file and symbolic link below the root, .git included, with its
  // bytes or link target: equal before and after a run that wrote nothing.
  std::map<std::string, std::string> snapshot() const;
  // git add -A && git commit -m msg; returns the new HEAD id.
  std::string commit_all(const std::string& message);
  std::string head();
  // Commits `base` at `rel`, then `ours` on the current branch and `theirs` on
  // a side branch, and merges the side branch so that `rel` is left unmerged
  // (stages 1 to 3 in the index).
  void merge_conflict(const std::string& rel, const std::string& base, const std::string& ours,
                      const std::string& theirs);

  // Environment every child gets: fixed identity and dates, no user config.
  static std::map<std::string, std::optional<std::string>> base_env();

 private:
  TempDir dir_;
};

}  // namespace testsupport
