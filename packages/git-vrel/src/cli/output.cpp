/*
 * Writes text by its length to standard output or standard error, flushing pending output before
 * errors.
 */
#include "cli/output.hpp"

#include <cstdio>

namespace cli {

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace cli
