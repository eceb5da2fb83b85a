#pragma once
// Results, confirmations and reports go to standard output through here;
// warnings and notices that a command prints itself go to standard error.

#include <string_view>

#include "types/error.hpp"

namespace cli {

void write_stdout(std::string_view text);
// Hands what standard output holds to the file; a failure is kept for finish_stdout.
void flush_stdout();
// Flushes standard output first, so that both keep their order on a shared terminal.
void write_stderr(std::string_view text);

// Standard output flushed, or the cause of the first write to it that failed
// in this run (a full disk is ENOSPC), as the error "write standard output":
// a report that never reached its reader is a failed run.
Result<void> finish_stdout();

}  // namespace cli
