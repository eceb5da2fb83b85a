/*
 * Turns a command's failure into text: a structured error becomes a report with a header and its
 * next steps, a plain one its chain behind "error: ". `CommandError::report` picks between the
 * two, and the report's header is the line that `display` gives.
 */
#include "cli/output/error.hpp"

#include <fmt/format.h>

#include "types/add_target.hpp"

namespace cli {

std::string CliError::display() const { return fmt::format("git vrel {}: {}", subcommand, summary); }

std::string CliError::debug() const {
  std::string steps;
  for (const auto& s : next_steps)
    steps += fmt::format("{}{}(\"{}\")", steps.empty() ? "" : ", ",
                         s.kind == NextStep::Kind::Prose ? "Prose" : "Bash", s.text);
  return fmt::format("CliError {{ subcommand: \"{}\", summary: \"{}\", what_happened: \"{}\", next_steps: [{}] }}",
                     subcommand, summary, what_happened, steps);
}

namespace error {

std::string render_error(const CliError& e) {
  std::string out = e.display();
  out += "\n\n";
  out += e.what_happened;
  // Without steps the heading is left out too, and the report ends with what happened.
  if (e.next_steps.empty()) return out;
  out += "\n\n## What to do next\n\n";
  for (size_t i = 0; i < e.next_steps.size(); ++i) {
    if (i) out += "\n\n";
    const auto& step = e.next_steps[i];
    if (step.kind == NextStep::Kind::Prose) out += step.text;
    else out += "```bash\n" + step.text + "\n```";
  }
  return out;
}

CliError from_lib_error(std::string_view subcommand, std::string summary, const types::AddPrecheckError& refusal,
                        std::vector<NextStep> next_steps) {
  return CliError{subcommand, std::move(summary), refusal.message(), std::move(next_steps)};
}

}  // namespace error

std::string CommandError::report() const {
  // The variant has two alternatives, so a null here means that `plain()` points at the other one.
  if (const auto* c = cli_error()) return error::render_error(*c);
  return "error: " + plain()->chain();
}

}  // namespace cli
