#pragma once
// The command line declared as data: the program, its global options and every
// subcommand with its arguments. The parser, the help and the usage errors are
// all driven by this one table.

#include <optional>
#include <string_view>
#include <vector>

namespace cli::grammar {

enum class ValueKind {
  Flag,   // no value; true when given
  Text,   // any Unicode text, empty allowed
  Path,   // an operating-system path, taken unchanged
  U64,    // decimal 0..2^64-1
  U32,    // decimal 0..2^32-1
  Float,  // decimal number in the usual notation, finite, from 0 to 1
  Enum,   // exactly one of `words`, case-sensitive
};

struct ArgSpec {
  std::string_view id;            // the record field it fills
  bool positional = false;
  char short_name = 0;            // 0: none
  std::string_view long_name;     // empty: none
  std::string_view value_name;    // shown as <VALUE_NAME>
  ValueKind kind = ValueKind::Flag;
  std::vector<std::string_view> words;           // Enum only, in help order
  std::optional<std::string_view> default_value;  // filled in when absent
  bool required = false;
  bool multiple = false;          // a positional list taking every further word
  std::string_view help;
  std::string_view long_help;     // empty: the help line
  std::vector<std::string_view> conflicts;  // ids; symmetric
  std::vector<std::string_view> requires_;  // ids that must be given too
};

// At most one member of a group may be given.
struct GroupSpec {
  std::string_view name;
  std::vector<std::string_view> members;
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::string_view long_about;  // empty: the about line
  std::vector<ArgSpec> args;
  std::vector<GroupSpec> groups;
};

struct ProgramSpec {
  std::string_view name;
  std::string_view version;
  std::string_view about;
  std::string_view long_about;
  std::vector<ArgSpec> globals;  // accepted before and after the subcommand word
  std::vector<CommandSpec> commands;
};

const ProgramSpec& program();

// The spec of a subcommand by its word, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace cli::grammar
