#include "resolver/layers/status.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "git/repository.hpp"
#include "git/index.hpp"
#include "git/text.hpp"

extern char** environ;

namespace resolver::layers {

namespace {

struct ChildOutput {
  int status = 0;
  std::string out;
};

// Runs `git status` with its fixed arguments in `cwd`, standard input on
// /dev/null; standard output and standard error are drained together so that
// neither pipe can stall the child. Standard error is dropped.
Result<ChildOutput> run_git_status(const std::string& cwd) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return types::Error::io(errno);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return types::Error::io(e);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  char* argv[] = {const_cast<char*>("git"), const_cast<char*>("status"), const_cast<char*>("--porcelain=v1"),
                  const_cast<char*>("-z"), const_cast<char*>("-uno"), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "git", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return types::Error::io(rc);
  }
  ChildOutput result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  std::vector<char> buf(1 << 16);
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& p : fds) {
      if (p.fd < 0 || !p.revents) continue;
      ssize_t n = read(p.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_fds;
      } else if (p.fd == out_pipe[0]) {
        result.out.append(buf.data(), static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return types::Error::io(errno);
  }
  result.status = status;
  return result;
}

bool is_unmerged_pair(char x, char y) {
  static constexpr const char* kCodes[] = {"AA", "AU", "DD", "DU", "UA", "UD", "UU"};
  for (const char* c : kCodes)
    if (c[0] == x && c[1] == y) return true;
  return false;
}

void classify(LayerStatus& st, char x, char y, std::string_view path) {
  if (is_unmerged_pair(x, y)) {
    st.conflict = true;
    return;
  }
  if (x != ' ' && x != '?') st.index_dirty = true;
  if (y != ' ' && y != '?') st.worktree_dirty.insert(git::utf8_lossy(path));
}

}  // namespace

LayerStatus parse_status_output(std::string_view out) {
  LayerStatus st;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nul = out.find('\0', pos);
    if (nul == std::string_view::npos) {
      st.unreliable = true;
      break;
    }
    std::string_view rec = out.substr(pos, nul - pos);
    pos = nul + 1;
    if (rec.empty()) continue;
    if (rec.size() < 4 || rec[2] != ' ') {
      st.unreliable = true;
      continue;
    }
    char x = rec[0], y = rec[1];
    if (x == 'C' || x == 'R' || y == 'C' || y == 'R') {
      st.unreliable = true;
      // The origin path follows as one more field; without it the record is
      // incomplete and the walk ends.
      if (pos >= out.size()) break;
      std::size_t origin_end = out.find('\0', pos);
      if (origin_end == std::string_view::npos) break;
      pos = origin_end + 1;
    }
    classify(st, x, y, rec.substr(3));
  }
  return st;
}

Result<LayerStatus> read_layer_status(const git::Repository& repo) {
  auto work = repo.work_dir_path();
  if (!work) return types::Error::git("bare repositories are not supported");
  auto child = TRY(run_git_status(*work));
  if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) return types::Error::git("git status failed");
  return parse_status_output(child.out);
}

Result<IndexChecksum> index_trailer_of(std::string_view index_file) {
  if (index_file.size() < 20) return types::Error::git("index too short for trailer");
  IndexChecksum sum;
  std::memcpy(sum.data(), index_file.data() + index_file.size() - 20, 20);
  return sum;
}

Result<IndexChecksum> read_index_trailer(const git::Repository& repo) {
  std::string file = repo.git_dir() + "/index";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return types::Error::io(errno);
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return types::Error::io(e);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return index_trailer_of(bytes);
}

Result<std::set<std::string>> read_conflicted_paths(const git::Repository& repo) {
  std::set<std::string> paths;
  for (auto& e : TRY(git::index_entries(repo)))
    if (e.stage != 0) paths.insert(std::move(e.path));
  return paths;
}

}  // namespace resolver::layers
