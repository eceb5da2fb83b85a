#pragma once
// Results, confirmations and reports go to standard output through here;
// warnings and notices that a command prints itself go to standard error.

#include <string_view>

namespace cli {

void write_stdout(std::string_view text);
// Flushes standard output first, so that both keep their order on a shared terminal.
void write_stderr(std::string_view text);

}  // namespace cli
