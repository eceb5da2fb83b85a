/*
 * Lets a root test process do one piece of work as an ordinary user. Handing over a directory tree
 * yields the identity, and its presence decides whether the body forks or runs in place. The
 * child's text returns through a pipe, its outcome through the exit status.
 */
#include "unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

std::optional<Identity> unprivileged_owner_of(const fs::path& tree) {
  if (::geteuid() != 0) return std::nullopt;
  Identity user{65534, 65534};
  if (const passwd* pw = ::getpwnam("nobody")) user = {pw->pw_uid, pw->pw_gid};
  for (fs::path up = tree.parent_path(); !up.empty(); up = up.parent_path()) {
    struct stat st {};
    // Reaching a file takes search permission on every directory above it: mode 0711 passes here,
    // 0700 throws.
    if (::stat(up.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
      throw std::runtime_error(up.string() + " does not let other users through: set TMPDIR elsewhere");
    if (up == up.root_path()) break;
  }
  const auto give = [&](const fs::path& p) {
    // lchown acts on a symlink itself, so a target outside the tree keeps its owner.
    if (::lchown(p.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("lchown " + p.string() + " failed");
  };
  give(tree);
  for (const auto& e : fs::recursive_directory_iterator(tree)) give(e.path());
  return user;
}

std::string as_user(const std::optional<Identity>& user, const std::function<std::string()>& body) {
  if (!user) return body();
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(out[0]);
    // The uid goes last: after setuid the child could no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 || ::setuid(user->uid) != 0) ::_exit(125);
    const std::string said = body();
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t n = ::write(out[1], said.data() + at, said.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(124);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return said;
  // The raw wait status is printed: on Linux, exit code 125 reads 32000.
  return "child failed: status " + std::to_string(status) + ": " + said;
}

}  // namespace testsupport
