#include "cli/stale_fix/fix_console.hpp"

#include <cstdio>

#include "cli/output.hpp"

namespace cli::stale_fix {

FixConsole FixConsole::standard() {
  return {[](std::string_view text) { write_stdout(text); },
          [](std::string_view text) {
            std::fflush(stdout);  // progress and warnings keep their order on a shared terminal
            std::fwrite(text.data(), 1, text.size(), stderr);
          }};
}

}  // namespace cli::stale_fix
