/*
 * Starts child processes with captured output and drives throwaway Git repositories through them.
 * Commands end in run(), which lays environment overrides over this process's own, forks, feeds
 * standard input and drains both outputs under one deadline. ScratchRepo's command methods differ
 * in the argv and environment they hand to it, and start from base_env() so that user settings
 * stay out of the child. git() and vrels() turn a failing exit code into a test failure, while
 * git_result() and vrel() leave it to the caller. The repository lives in a TempDir member, which
 * exists before the constructor runs `git init` in it.
 */
#include "scratch.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp overwrites the six X's in place, hence the writable,
  // NUL-terminated copy below.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/git-vrel-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths compare equal to what git and the program print.
  path_ = fs::canonical(buf.data());
}

TempDir::~TempDir() {
  // With an error_code, remove_all reports a failed removal there instead of throwing out of the
  // destructor; what could not be removed stays behind.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from holding the write end of its own standard input, which
  // would hide the end of file from it. The copies dup2 makes on 0, 1 and 2 do not carry the flag
  // and survive the exec.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");

  // Environment: ours, with the overrides applied.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : opts.env) {
    if (v) env[k] = *v;
    else env.erase(k);
  }
  std::vector<std::string> env_strs;
  for (const auto& [k, v] : env) env_strs.push_back(k + "=" + v);
  // envp and argp point into env_strs and args, so those strings must not change or move before
  // the exec.
  std::vector<char*> envp;
  for (auto& s : env_strs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the default is restored for the program
    // under test.
    signal(SIGPIPE, SIG_DFL);
    if (opts.input) {
      dup2(in_pipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Supplementary groups first: root's would stay with the new user.
    if (opts.user && (setgroups(0, nullptr) != 0 || setgid(opts.user->gid) != 0 || setuid(opts.user->uid) != 0))
      _exit(125);
    // Runs after the change of user, so that user must be able to enter the directory. The exit
    // codes tell the setup failures apart: 125 for the identity, 126 for the directory, 127 for
    // the exec.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    // execvpe searches PATH from the child's environment.
    for (auto& kv : env_strs)
      if (kv.rfind("PATH=", 0) == 0) setenv("PATH", kv.c_str() + 5, 1);
    execvpe(argp[0], argp.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers the child inherited, which exit would run
    // and flush a second time.
    _exit(127);
  }
  // The parent drops the child's ends: while it held a write end of the output pipes, the reads
  // below would never see end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string input = opts.input.value_or("");
  size_t written = 0;
  // An empty input is closed at once, so the child reads end of file immediately.
  if (!opts.input || input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write of more than the pipe can take would stall here while the child stalls on
    // output nobody reads; non-blocking writes let the loop alternate between both.
    set_nonblock(in_pipe[1]);
  }
  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_pipe[1] >= 0) fds.push_back({in_pipe[1], POLLOUT, 0});
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      // A child killed at the deadline is reported through its signal: 128 + 9 = 137. Output read
      // until then is kept.
      kill(pid, SIGKILL);
      break;
    }
    // After EINTR the revents are still the zeros set above, so the pass does nothing and the time
    // left is computed afresh.
    if (poll(fds.data(), fds.size(), left) < 0 && errno != EINTR) break;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_pipe[1]) {
        ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      // End of file and a read error both retire the stream; the loop ends once both are retired.
      if (n <= 0) {
        if (p.fd == out_pipe[0]) out_open = false;
        else err_open = false;
      } else {
        (p.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // Still open when the outputs closed, or the deadline passed, before the whole input was
  // written.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string git_vrel_bin() { return GIT_VREL_BIN; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // When `from` does not occur, find gives npos and replace throws std::out_of_range, so a stale
  // expectation cannot pass unnoticed.
  text.replace(text.find(from), from.size(), to);
  return text;
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string; use exists() where the difference
  // matters.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

namespace {

std::string trim_newline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::map<std::string, std::optional<std::string>> ScratchRepo::base_env() {
  // Fixed names and dates make commit ids repeatable for the same tree, parents and message. The
  // nullopt entries remove inherited variables: a GIT_DIR set by a surrounding Git hook, for
  // instance, would point the commands at another repository.
  return {
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"HOME", "/nonexistent"},
      {"GIT_AUTHOR_NAME", "Test Author"},
      {"GIT_AUTHOR_EMAIL", "author@example.com"},
      {"GIT_COMMITTER_NAME", "Test Committer"},
      {"GIT_COMMITTER_EMAIL", "committer@example.com"},
      {"GIT_AUTHOR_DATE", "2024-01-02T03:04:05+00:00"},
      {"GIT_COMMITTER_DATE", "2024-01-02T03:04:05+00:00"},
      {"GIT_VREL_DIR", std::nullopt},
      {"GIT_VREL_PERF", std::nullopt},
      {"GIT_VREL_CACHE", std::nullopt},
      {"GIT_VREL_CACHE_V2", std::nullopt},
      {"GIT_VREL_RENAME_BUDGET", std::nullopt},
      {"GIT_EDITOR", std::nullopt},
      {"VISUAL", std::nullopt},
      {"EDITOR", std::nullopt},
      {"GIT_DIR", std::nullopt},
      {"GIT_WORK_TREE", std::nullopt},
      {"GIT_INDEX_FILE", std::nullopt},
      {"GIT_CONFIG_PARAMETERS", std::nullopt},
      {"GIT_CONFIG_COUNT", std::nullopt},
      {"GIT_CEILING_DIRECTORIES", std::nullopt},
      {"LC_ALL", "C"},
  };
}

ScratchRepo::ScratchRepo(std::vector<std::string> init_args) {
  std::vector<std::string> argv = {"git", "init", "-q", "-b", "main"};
  argv.insert(argv.end(), init_args.begin(), init_args.end());
  argv.push_back(".");
  RunOptions o;
  o.cwd = root();
  o.env = base_env();
  auto r = run(argv, o);
  // Throwing here still destroys dir_, which is already constructed, so the directory is removed.
  if (r.exit_code != 0) throw std::runtime_error("git init failed: " + r.err);
  bool bare = false;
  for (auto& a : init_args) bare |= a == "--bare";
  if (!bare) git({"config", "commit.gpgsign", "false"});
}

RunResult ScratchRepo::git_result(const std::vector<std::string>& args, const std::optional<std::string>& input) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = root();
  o.env = base_env();
  o.input = input;
  return run(argv, o);
}

std::string ScratchRepo::git(const std::vector<std::string>& args) {
  auto r = git_result(args);
  if (r.exit_code != 0) {
    std::string cmd;
    for (auto& a : args) cmd += " " + a;
    // ADD_FAILURE does not stop the test: the caller goes on with whatever output there was.
    ADD_FAILURE() << "git" << cmd << " failed (" << r.exit_code << "): " << r.err;
  }
  return r.out;
}

bool ScratchRepo::vrels(const std::vector<std::vector<std::string>>& commands) {
  for (const auto& args : commands) {
    RunResult r = vrel(args);
    if (r.exit_code != 0) {
      ADD_FAILURE() << "git vrel " << args.front() << " failed (" << r.exit_code << "): " << r.err;
      return false;
    }
  }
  return true;
}

RunResult ScratchRepo::vrel(const std::vector<std::string>& args, RunOptions opts) {
  std::vector<std::string> argv = {git_vrel_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (opts.cwd.empty()) opts.cwd = root();
  auto env = base_env();
  // The caller's entries win over base_env(), and a nullopt among them is carried through to
  // run(), which unsets the variable.
  for (auto& [k, v] : opts.env) env[k] = v;
  opts.env = env;
  return run(argv, opts);
}

RunResult ScratchRepo::git_with_vrel(const std::vector<std::string>& args, RunOptions opts) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (opts.cwd.empty()) opts.cwd = root();
  auto env = base_env();
  const char* path = std::getenv("PATH");
  // Git runs `git vrel` as a git-vrel program found on PATH. A PATH in opts.env replaces this one
  // entirely, the binary's directory included.
  env["PATH"] = fs::path(git_vrel_bin()).parent_path().string() + ":" + (path ? path : "");
  for (auto& [k, v] : opts.env) env[k] = v;
  opts.env = env;
  return run(argv, opts);
}

RunResult ScratchRepo::vrel_on_terminal(const std::vector<std::string>& args) {
  // Python's pty module runs the program on a fresh pseudo-terminal.
  static const char* kOnTerminal =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "out = b''\n"
      "while True:\n"
      "    try:\n"
      "        data = os.read(fd, 65536)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not data:\n"
      "        break\n"
      "    out += data\n"
      "sys.stdout.buffer.write(out.replace(b'\\r\\n', b'\\n'))\n"
      "sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))\n";
  // With -c, sys.argv[0] is "-c", so the binary is sys.argv[1]: both the path the script executes
  // and the program's own argv[0]. Standard error goes to the terminal too, so `err` holds only
  // what Python itself reports.
  std::vector<std::string> argv = {"python3", "-c", kOnTerminal, git_vrel_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions opts;
  opts.cwd = root();
  opts.env = base_env();
  return run(argv, opts);
}

void ScratchRepo::write(const std::string& rel, const std::string& content) { write_file(root() / rel, content); }
std::string ScratchRepo::read(const std::string& rel) const { return read_file(root() / rel); }
// symlink_status does not follow links, so a dangling link counts as existing.
bool ScratchRepo::exists(const std::string& rel) const { return fs::exists(fs::symlink_status(root() / rel)); }

std::string ScratchRepo::commit_all(const std::string& message) {
  git({"add", "-A"});
  // --allow-empty gives a new commit even when nothing changed.
  git({"commit", "-q", "--allow-empty", "-m", message});
  return head();
}

void ScratchRepo::merge_conflict(const std::string& rel, const std::string& base, const std::string& ours,
                                 const std::string& theirs) {
  // Naming the branch after a hash of `rel` lets one repository take calls for different files; a
  // second call for the same file would find its branch already there.
  std::string side = "conflict-side-" + std::to_string(std::hash<std::string>{}(rel));
  write(rel, base);
  commit_all("base of " + rel);
  std::string branch = trim_newline(git({"rev-parse", "--abbrev-ref", "HEAD"}));
  git({"checkout", "-q", "-b", side});
  write(rel, theirs);
  commit_all("theirs of " + rel);
  git({"checkout", "-q", branch});
  write(rel, ours);
  commit_all("ours of " + rel);
  // git_result, because a conflicting merge exits non-zero, which git() would report as a test
  // failure. `ours` and `theirs` must change the same part of `base`, or the merge succeeds and
  // leaves no conflict.
  git_result({"merge", "-q", side});
}

std::map<std::string, std::string> ScratchRepo::snapshot() const {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    std::string rel = fs::relative(e.path(), root()).string();
    // Links are tested first: is_regular_file follows them, and would record the target's bytes
    // instead of the link.
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = read_file(e.path());
    else out[rel + "/"] = "";
  }
  return out;
}

std::string ScratchRepo::head() {
  // Needs at least one commit; before that rev-parse fails, and git() records a test failure.
  std::string h = git({"rev-parse", "HEAD"});
  while (!h.empty() && (h.back() == '\n' || h.back() == '\r')) h.pop_back();
  return h;
}

}  // namespace testsupport
