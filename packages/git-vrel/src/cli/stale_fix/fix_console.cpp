#include "cli/stale_fix/fix_console.hpp"

#include "cli/output/output.hpp"

namespace cli::stale_fix {

FixConsole FixConsole::standard() {
  // Progress and warnings keep their order on a shared terminal.
  return {[](std::string_view text) { write_stdout(text); }, [](std::string_view text) { write_stderr(text); }};
}

}  // namespace cli::stale_fix
