#include "cli/output/output.hpp"

#include <cerrno>
#include <cstdio>

namespace cli {

namespace {

// Why the first write to standard output failed (0 while none has). A
// stream that failed keeps failing, and a later flush knows no cause: the
// first one is the one to report.
int first_failure = 0;

void note(bool written) {
  if (!written && first_failure == 0) first_failure = errno ? errno : EIO;
}

}  // namespace

void write_stdout(std::string_view text) {
  if (text.empty()) return;
  errno = 0;
  note(std::fwrite(text.data(), 1, text.size(), stdout) == text.size());
}

void flush_stdout() {
  errno = 0;
  note(std::fflush(stdout) == 0);
}

void write_stderr(std::string_view text) {
  flush_stdout();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Result<void> finish_stdout() {
  flush_stdout();
  if (first_failure == 0 && std::ferror(stdout)) first_failure = EIO;
  if (first_failure != 0) return types::Error::io(first_failure).context("write standard output");
  return {};
}

}  // namespace cli
