#pragma once
// Child processes (git, git-lfs, filter drivers) behind one small layer, so
// that none of them can hang the program or kill it:
// - every descriptor the program keeps is close-on-exec, so children started
//   from other threads never inherit a stray pipe end;
// - the child's standard input is one end of a socket pair written with
//   MSG_NOSIGNAL: a child that has gone away gives EPIPE, never SIGPIPE;
// - writing and reading share one poll loop, so a child that answers while it
//   is still being fed cannot deadlock the two of us;
// - every wait is bounded; a child that stops making progress is killed with
//   its whole process group and reaped.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/fd.hpp"
#include "types/error.hpp"

namespace process {

using Millis = std::chrono::milliseconds;

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

struct Command {
  std::string program;            // looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::string cwd;                // empty: the program's own
  // Added to (or replacing in) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
  bool pipe_stdin = false;  // otherwise /dev/null
  bool pipe_stdout = true;  // otherwise /dev/null
  bool pipe_stderr = false; // otherwise /dev/null
};

// A running child. Dropping it closes its input, gives it a short grace period
// to exit, then kills its process group and reaps it.
class Child {
 public:
  // Starts the command; a program that cannot be found or executed is an error.
  static Result<Child> spawn(const Command& cmd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Writes all of `bytes` to the child's input. Whatever the child writes to
  // its output meanwhile is appended to `read_ahead`, so the child never
  // blocks on a full output pipe while we block on its full input. Fails
  // (Io) when the input is closed or broken, when `idle` passes without any
  // progress, or when `read_ahead` grows past `read_ahead_limit` (a child
  // that sends without end must not fill our memory).
  Result<void> write_all(std::string_view bytes, std::string& read_ahead, Millis idle,
                         std::size_t read_ahead_limit = kNoLimit);
  // Reads what the child's output has ready (at most `max` bytes), waiting at
  // most `idle` for the first byte. An empty result means end of stream.
  Result<std::string> read_some(std::size_t max, Millis idle);
  // Reads the child's output and error streams to their end, within `timeout`;
  // fails when `out` grows past `out_limit`.
  Result<void> read_to_end(std::string& out, std::string& err, Millis timeout, std::size_t out_limit = kNoLimit);
  // Whether the child's output has bytes or its end ready to read now,
  // without waiting (true when the output is not piped or was read to its end).
  bool output_ready() const;

  void close_stdin();
  // Waits up to `grace` for the child to exit, then kills its process group;
  // returns the exit code (128 + signal number when a signal ended it). Later
  // calls return the same code.
  int finish(Millis grace);
  // Kills the process group at once and reaps the child.
  void kill_now();
  bool running() const { return pid_ > 0; }

 private:
  Child() = default;
  void release();

  pid_t pid_ = -1;
  sys::Fd in_;
  sys::Fd out_;
  sys::Fd err_;
  int exit_code_ = -1;
};

struct Output {
  int exit_code = -1;  // 128 + signal number when a signal ended the child
  std::string out;
  std::string err;
};

// Runs a command to its end (standard input /dev/null unless `cmd.pipe_stdin`,
// then fed `input`), collecting its output. A child still running after
// `timeout` is killed and the run fails with Io "`<program>` timed out"; one
// whose standard output grows past `out_limit` is killed and the run fails.
Result<Output> run(const Command& cmd, std::string_view input, Millis timeout, std::size_t out_limit = kNoLimit);

// The same for input handed over in pieces by `feed` (a large file as it is
// read) and output handed to `take` as it comes, neither ever held whole
// (standard error is discarded): the exit code. Every wait is bounded by `idle` rather than the whole run
// by one timeout, as large content takes long to go through. Fails as `run`
// does, and with Io "input could not be read" where `feed` fails.
Result<int> run_in_pieces(const Command& cmd,
                          const std::function<bool(const std::function<void(std::string_view)>&)>& feed,
                          const std::function<void(std::string_view)>& take, Millis idle,
                          std::size_t out_limit = kNoLimit);

// How long a filter or helper child may go without making progress.
inline constexpr Millis kDefaultIdle{30000};
// How long a child may take to exit once its input is closed.
inline constexpr Millis kExitGrace{2000};

}  // namespace process
