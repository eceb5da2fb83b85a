#include "vrel/structural.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"

namespace vrel::structural {

namespace {

// The file's bytes, or empty when it is missing, unreadable or a symbolic link.
std::string read_or_empty(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || out.size() > 4096) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<void> ensure_vrel_dir(const std::string& work_dir, std::string_view root) {
  std::string path = fmt::format("{}/{}/.gitattributes", work_dir, root);
  if (read_or_empty(path) == kRootAttributes) return {};
  return cli::commit::rewrite_file_atomically(work_dir, path, kRootAttributes);
}

}  // namespace vrel::structural
