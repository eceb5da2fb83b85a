#pragma once
// Where the fix pass prints: its progress lines on standard output, its
// warnings on standard error. Tests hand in their own sinks.

#include <functional>
#include <string_view>

namespace cli::stale_fix {

struct FixConsole {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;

  static FixConsole standard();
};

}  // namespace cli::stale_fix
