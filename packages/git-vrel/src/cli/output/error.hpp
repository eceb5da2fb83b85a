#pragma once
// The structured error report of a command, and the failure type every
// subcommand runner returns: a plain error chain or such a report.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "types/error.hpp"

namespace types {
struct AddPrecheckError;
}

namespace cli {

// One suggested step: plain prose, or shell commands shown as a bash block.
struct NextStep {
  enum class Kind { Prose, Bash };
  Kind kind = Kind::Prose;
  std::string text;

  static NextStep prose(std::string t) { return {Kind::Prose, std::move(t)}; }
  static NextStep bash(std::string t) { return {Kind::Bash, std::move(t)}; }
};

// A failure that guides the user: printed by the entry point as a report, exit 1.
struct CliError {
  std::string_view subcommand;  // e.g. "add"
  std::string summary;
  std::string what_happened;
  std::vector<NextStep> next_steps;

  // "git vrel {subcommand}: {summary}"
  std::string display() const;
  // Type name and the four fields; never printed by the program.
  std::string debug() const;
};

namespace error {

// The report: header, blank line, what happened, and the next steps under
// "## What to do next". No trailing newline.
std::string render_error(const CliError& e);

// A report whose what-happened text is the refusal of an add-target check.
CliError from_lib_error(std::string_view subcommand, std::string summary, const types::AddPrecheckError& refusal,
                        std::vector<NextStep> next_steps);

}  // namespace error

// What a runner fails with. Converts implicitly from both kinds, so `TRY` on a
// `Result<T>` and `return Err{CliError{...}}` both work in a runner.
class CommandError {
 public:
  CommandError(types::Error e) : v_(std::move(e)) {}  // NOLINT
  CommandError(CliError e) : v_(std::move(e)) {}      // NOLINT

  const CliError* cli_error() const { return std::get_if<CliError>(&v_); }
  const types::Error* plain() const { return std::get_if<types::Error>(&v_); }

  // What the entry point prints on standard error, without the final "\n":
  // the report of a CliError, else "error: " and the chain.
  std::string report() const;

 private:
  std::variant<types::Error, CliError> v_;
};

// A value or a command's failure, for the steps of a runner.
template <class T>
using Fallible = vrel_core::Result<T, CommandError>;

// A runner's outcome: the process exit code, or the failure.
using CommandResult = Fallible<int>;

}  // namespace cli
