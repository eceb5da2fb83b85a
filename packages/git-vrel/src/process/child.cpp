/*
 * Starts programs with posix_spawnp and exchanges bytes with them over non-blocking descriptors,
 * waiting in poll. A Child owns the process id and the parent's ends of the streams; it is fed,
 * read, and then reaped by finish or kill_now, which the destructor falls back on. Two drivers sit
 * on top: one collects the whole output in memory, the other passes input and output along in
 * pieces. Both kill the child on failure, except that a child which merely stops reading its input
 * is judged by its exit code.
 */
#include "process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace process {

using types::Error;

namespace {

using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Follows the shell's convention for signals: a child ended by SIGKILL (9) yields 137. A status
// that is neither an exit nor a signal gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The inherited environment with `overrides` applied, as "KEY=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  // The map leaves one entry per key. Of duplicate inherited keys the first is kept, while an
  // override replaces whatever is there and the last override of a key wins.
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  for (const auto& [k, v] : overrides) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Owns the spawn attribute objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The parent's and the child's end of one standard stream.
struct StreamEnds {
  sys::Fd parent;
  sys::Fd child;
};

// A stream that is not piped leaves both ends empty, which connect_stream reads as a request for
// /dev/null. Both ends are close-on-exec, so the child gets only the copies made onto its standard
// descriptors.
Result<void> open_stream(bool piped, bool is_input, StreamEnds& ends) {
  if (!piped) return {};
  int fds[2];
  if (is_input) {
    // A socket pair, so that writes can use MSG_NOSIGNAL.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return Error::io(errno);
    ends.parent.reset(fds[0]);
    ends.child.reset(fds[1]);
    ::shutdown(ends.parent.get(), SHUT_RD);
  } else {
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::io(errno);
    ends.parent.reset(fds[0]);
    ends.child.reset(fds[1]);
  }
  // Only the parent's end is non-blocking; the child sees ordinary blocking streams.
  set_nonblocking(ends.parent.get());
  return {};
}

void connect_stream(SpawnSetup& s, const StreamEnds& ends, int target, bool is_input) {
  if (ends.child)
    posix_spawn_file_actions_adddup2(&s.actions, ends.child.get(), target);
  else
    posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", is_input ? O_RDONLY : O_WRONLY, 0);
}

// A passed deadline gives 0, because poll takes a negative timeout as waiting without end.
// Fractions are cut off, so less than a millisecond left also counts as 0.
int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

Error timed_out() { return Error::io_message("child process timed out"); }

// The error carries EFBIG so that callers which read a missing OS code as a timeout can tell the
// two apart.
Error too_much_output(std::size_t limit) {
  return Error::io_message(fmt::format("child process output exceeds {} bytes", limit), EFBIG);
}

}  // namespace

Result<Child> Child::spawn(const Command& cmd) {
  StreamEnds in, out, err;
  TRY(open_stream(cmd.pipe_stdin, true, in));
  TRY(open_stream(cmd.pipe_stdout, false, out));
  TRY(open_stream(cmd.pipe_stderr, false, err));

  SpawnSetup s;
  connect_stream(s, in, 0, true);
  connect_stream(s, out, 1, false);
  connect_stream(s, err, 2, false);
  // An empty directory leaves the child in this process's current one.
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, cmd.cwd.c_str());
  // Its own process group, so that a timeout also ends whatever it started;
  // default signal actions and an empty mask whatever this process set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text{cmd.program};
  argv_text.insert(argv_text.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of argv_text, which must neither change nor go away
  // before the spawn call returns. The same holds for env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(cmd.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cmd.program.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  // posix_spawnp returns its error number directly, so errno is not consulted.
  if (rc != 0) return Error::io(rc).context(fmt::format("start `{}`", cmd.program));

  Child child;
  child.pid_ = pid;
  child.in_ = std::move(in.parent);
  child.out_ = std::move(out.parent);
  child.err_ = std::move(err.parent);
  return child;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

// Lets go of the current process first, which may wait for it to exit, and then swaps, so that
// only one object ever holds a given process id.
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    std::swap(pid_, o.pid_);
    std::swap(in_, o.in_);
    std::swap(out_, o.out_);
    std::swap(err_, o.err_);
    std::swap(exit_code_, o.exit_code_);
  }
  return *this;
}

Child::~Child() { release(); }

// After finish the process id is cleared on each path, so a second call only closes what is
// already closed.
void Child::release() {
  if (pid_ > 0) finish(kExitGrace);
  in_.reset();
  out_.reset();
  err_.reset();
}

// Reads the child's output while writing, since a child blocked on a full output pipe would stop
// reading its input and both sides would wait forever. The idle time applies to each wait, not to
// the whole transfer. Output gathered here is appended to read_ahead and must be used before
// anything read later.
Result<void> Child::write_all(std::string_view bytes, std::string& read_ahead, Millis idle,
                             std::size_t read_ahead_limit) {
  std::size_t done = 0;
  char buf[8192];
  while (done < bytes.size()) {
    if (!in_) return Error::io(EPIPE);
    pollfd fds[2] = {{in_.get(), POLLOUT, 0}, {out_.get(), POLLIN, 0}};
    nfds_t n = out_ ? 2 : 1;
    int rc = ::poll(fds, n, static_cast<int>(idle.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Error::io(errno);
    }
    if (rc == 0) return timed_out();
    if (n == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t got = ::read(out_.get(), buf, sizeof buf);
      if (got > 0) read_ahead.append(buf, static_cast<std::size_t>(got));
      else if (got == 0) out_.reset();  // its output ended; the reader sees end of stream
      else if (errno != EAGAIN && errno != EINTR) return Error::io(errno);
      // Exactly the limit is allowed; one byte more is an error.
      if (read_ahead.size() > read_ahead_limit) return too_much_output(read_ahead_limit);
    }
    if (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) {
      // MSG_NOSIGNAL turns a closed reader into EPIPE instead of a SIGPIPE that would end this
      // process. A partial send only advances the offset, and the loop sends the rest.
      ssize_t put = ::send(in_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put > 0) done += static_cast<std::size_t>(put);
      else if (put < 0 && errno != EAGAIN && errno != EINTR) return Error::io(errno);
    }
  }
  return {};
}

// An empty text means end of stream, given a max above zero. The stream is closed at that point,
// so later calls return empty at once.
Result<std::string> Child::read_some(std::size_t max, Millis idle) {
  if (!out_) return std::string();
  for (;;) {
    pollfd fd{out_.get(), POLLIN, 0};
    int rc = ::poll(&fd, 1, static_cast<int>(idle.count()));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Error::io(errno);
    }
    if (rc == 0) return timed_out();
    std::string buf(max, '\0');
    ssize_t got = ::read(out_.get(), buf.data(), max);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Error::io(errno);
    }
    if (got == 0) out_.reset();
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }
}

// Here the timeout covers the entire read, as every wait is measured against one deadline. The
// limit counts what the caller already had in `out`, including output gathered while writing.
Result<void> Child::read_to_end(std::string& out, std::string& err, Millis timeout, std::size_t out_limit) {
  auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (out_ || err_) {
    pollfd fds[2];
    sys::Fd* owners[2];
    // Only open streams take a slot, and owners maps the slot back: once standard output has
    // ended, standard error moves to slot 0.
    nfds_t n = 0;
    for (sys::Fd* fd : {&out_, &err_})
      if (*fd) {
        fds[n] = {fd->get(), POLLIN, 0};
        owners[n++] = fd;
      }
    int rc = ::poll(fds, n, millis_until(deadline));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Error::io(errno);
    }
    if (rc == 0) return timed_out();
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = ::read(owners[i]->get(), buf, sizeof buf);
      if (got > 0) (owners[i] == &out_ ? out : err).append(buf, static_cast<std::size_t>(got));
      else if (got == 0) owners[i]->reset();
      else if (errno != EAGAIN && errno != EINTR) return Error::io(errno);
    }
    if (out.size() > out_limit) return too_much_output(out_limit);
  }
  return {};
}

// Asks without waiting whether read_some would return at once. Data, end of stream, an error and a
// closed stream all count as ready.
bool Child::output_ready() const {
  if (!out_) return true;
  pollfd fd{out_.get(), POLLIN, 0};
  int rc = 0;
  do {
    rc = ::poll(&fd, 1, 0);
  } while (rc < 0 && errno == EINTR);
  return rc != 0;
}

void Child::close_stdin() { in_.reset(); }

// Closing standard input first lets a child that reads to the end of its input finish by itself.
// If it is still running when the grace time is over, it is killed. Calling again returns the
// stored exit code.
int Child::finish(Millis grace) {
  if (pid_ <= 0) return exit_code_;
  close_stdin();
  auto deadline = Clock::now() + grace;
  auto nap = std::chrono::microseconds(200);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = exit_code_of(status);
      pid_ = -1;
      break;
    }
    // The process can no longer be waited for, so its id is dropped and the exit code stays as it
    // was.
    if (r < 0 && errno != EINTR) {
      pid_ = -1;
      break;
    }
    if (Clock::now() >= deadline) {
      kill_now();
      break;
    }
    std::this_thread::sleep_for(nap);
    // The pause doubles from 0.2 ms up to 25.6 ms, so short-lived children are noticed quickly and
    // long waits cost few wake-ups.
    if (nap < std::chrono::milliseconds(20)) nap *= 2;
  }
  out_.reset();
  err_.reset();
  return exit_code_;
}

// The negative id addresses the process group, whose number equals the child's id because spawn
// puts it in a group of its own.
void Child::kill_now() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  // The killed child must still be reaped, or it would remain as a zombie; an interrupted wait is
  // simply repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_code_ = exit_code_of(status);
  pid_ = -1;
  in_.reset();
  out_.reset();
  err_.reset();
}

Result<Output> run(const Command& cmd, std::string_view input, Millis timeout, std::size_t out_limit) {
  Child child = TRY(Child::spawn(cmd));
  Output result;
  auto fail = [&](Error e) -> Result<Output> {
    child.kill_now();
    // An I/O error without an OS code is taken for the timeout and gets the program's name; the
    // others pass through unchanged.
    if (e.is(types::ErrorKind::Io) && e.os_code() == 0) return Error::io_message(fmt::format("`{}` timed out", cmd.program));
    return e;
  };
  auto started = Clock::now();
  if (cmd.pipe_stdin) {
    auto w = child.write_all(input, result.out, timeout, out_limit);
    // A child that stops reading early (EPIPE) is its own business; its exit
    // code tells the caller.
    if (!w.ok() && w.error().os_code() != EPIPE) return fail(std::move(w).error());
    child.close_stdin();
  }
  // Reading gets what writing left over: of 1000 ms with 400 spent, 600 remain. Writing can
  // overrun the total because its limit is per wait, hence the floor of 1 ms.
  auto left = timeout - std::chrono::duration_cast<Millis>(Clock::now() - started);
  if (left < Millis(1)) left = Millis(1);
  auto r = child.read_to_end(result.out, result.err, left, out_limit);
  if (!r.ok()) return fail(std::move(r).error());
  result.exit_code = child.finish(left);
  return result;
}

Result<int> run_in_pieces(const Command& cmd,
                          const std::function<bool(const std::function<void(std::string_view)>&)>& feed,
                          const std::function<void(std::string_view)>& take, Millis idle, std::size_t out_limit) {
  // Only its output is read: an error stream that filled its pipe would stop it.
  Command quiet = cmd;
  quiet.pipe_stderr = false;
  Child child = TRY(Child::spawn(quiet));
  auto fail = [&](Error e) -> Result<int> {
    child.kill_now();
    if (e.is(types::ErrorKind::Io) && e.os_code() == 0)
      return Error::io_message(fmt::format("`{}` timed out", cmd.program));
    return e;
  };
  std::uint64_t got = 0;
  std::optional<Error> failed;
  // What the child answered so far, handed on and counted against the limit.
  auto pass_on = [&](std::string_view out) {
    // The total never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and
    // 90 received, a piece of 10 is passed on and one of 11 fails without reaching `take`.
    if (out.size() > out_limit - got) {
      failed = too_much_output(out_limit);
      return;
    }
    got += out.size();
    take(out);
  };
  if (cmd.pipe_stdin) {
    std::string ahead;  // what the child writes while it is fed
    bool gone = false;  // it stopped reading: its exit code tells the caller
    const bool fed = feed([&](std::string_view piece) {
      // A failure cannot stop `feed` from here, so its remaining pieces are dropped and the
      // outcome is examined once it returns.
      if (failed || gone) return;
      auto w = child.write_all(piece, ahead, idle, out_limit - got);
      if (!w.ok() && w.error().os_code() == EPIPE) gone = true;
      else if (!w.ok()) failed = std::move(w).error();
      // Output read before the child stopped taking input is still handed on.
      if (!failed) pass_on(ahead);
      ahead.clear();
    });
    // An error of the exchange takes precedence over a false answer from `feed`.
    if (failed) return fail(std::move(*failed));
    if (!fed) return fail(Error::io_message("input could not be read", EIO));
    child.close_stdin();
  }
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  for (;;) {
    auto chunk = child.read_some(kChunk, idle);
    if (!chunk.ok()) return fail(std::move(chunk).error());
    if (chunk->empty()) break;
    pass_on(*chunk);
    if (failed) return fail(std::move(*failed));
  }
  return child.finish(idle);
}

}  // namespace process
