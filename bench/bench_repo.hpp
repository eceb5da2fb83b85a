#pragma once
// Repositories for benchmarks: made once under the build directory with the
// real git (one fast-import commit of generated files), then reused.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace bench_repo {

namespace fs = std::filesystem;

inline bool smoke() { return std::getenv("GIT_VREL_BENCH_SMOKE") != nullptr; }

// Runs argv in `cwd` with output discarded; throws when it fails.
inline void run(const std::vector<std::string>& argv, const fs::path& cwd, const char* stdin_file = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_file, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// The work tree of repository `name`: when it is not made yet, `files` files
// (path_of(i), content_of(i)) are committed on main and checked out, then
// `change` runs in the work tree. Made once; later calls reuse it.
inline fs::path generate(const std::string& name, int files, const std::function<std::string(int)>& path_of,
                         const std::function<std::string(int)>& content_of,
                         const std::function<void(const fs::path&)>& change) {
  fs::path build = fs::canonical("/proc/self/exe").parent_path();
  fs::path dir = build / "bench-cache" / name;
  if (fs::exists(dir / "ready")) return dir / "repo";
  fs::remove_all(dir);
  fs::path repo = dir / "repo";
  fs::create_directories(repo);
  run({"git", "init", "-q"}, repo);
  run({"git", "config", "core.autocrlf", "false"}, repo);
  fs::path stream = dir / "import";
  {
    std::ofstream f(stream, std::ios::binary);
    f << "commit refs/heads/main\ncommitter bench <b@example.com> 1700000000 +0000\ndata 4\nbase\n";
    for (int i = 0; i < files; ++i) {
      std::string text = content_of(i);
      f << "M 100644 inline " << path_of(i) << "\ndata " << text.size() << "\n" << text << "\n";
    }
  }
  run({"git", "fast-import", "--quiet"}, repo, stream.c_str());
  run({"git", "symbolic-ref", "HEAD", "refs/heads/main"}, repo);
  run({"git", "reset", "-q", "--hard"}, repo);
  change(repo);
  // Let git refresh its stat cache once, so that its own runs are fair.
  run({"git", "status", "--porcelain", "-uno"}, repo);
  write_file(dir / "ready", "");
  return repo;
}

}  // namespace bench_repo
