#pragma once
// Configuration values, read from a snapshot of every file Git reads for the
// repository (the last value wins), and the configuration given on Git's own
// command line (`git -c name=value vrel ...`), which overrides every file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/repository.hpp"

namespace git {

// Git's reading of a boolean word: true, yes, on or false, no, off in any
// case, or a whole integer (non-zero is true); none for anything else.
std::optional<bool> bool_word(std::string_view value);

// The value of `key` (such as "git-vrel.dir"), invalid UTF-8 replaced; none
// when the key is absent or the configuration cannot be read.
std::optional<std::string> config_string(const Repository& repo, const std::string& key);
// The boolean value of `key` as Git reads it (a key set without a value is
// true); none when the key is absent, its value is not a boolean word, or the
// configuration cannot be read.
std::optional<bool> config_bool(const Repository& repo, const std::string& key);
// Every entry whose name (section and key lower-cased, subsection as written)
// begins with `prefix`, as (name, value) in the library's order, invalid
// UTF-8 replaced; a key set without a value has the empty value. Empty when
// the configuration cannot be read.
std::vector<std::pair<std::string, std::string>> config_entries_with_prefix(const Repository& repo,
                                                                            std::string_view prefix);

// One setting given on Git's command line, its name in canonical form. A name
// given alone (`git -c name`) has no value and means true.
struct CommandLineSetting {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const CommandLineSetting&) const = default;
};
using CommandLineConfig = std::vector<CommandLineSetting>;

// A configuration key in Git's canonical form: section and variable name in
// lower case, a subsection as written. Errors are Git's own reasons.
Result<std::string> canonical_config_key(std::string_view key);

// The settings Git hands a command it runs: the GIT_CONFIG_COUNT pairs
// (GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>), then the single-quoted words of
// GIT_CONFIG_PARAMETERS, later ones winning. `env` looks a variable up (null
// when unset). Errors: "unable to parse command-line config: {}".
Result<CommandLineConfig> parse_command_line_config(const std::function<const char*(const std::string&)>& env);
// The same over this process's environment, read once.
const Result<CommandLineConfig>& command_line_config();

// Adds `settings` to the handle's configuration as its highest level, which
// libgit2's own readers (line endings, filters, attributes) see as well.
// Nothing is added for no settings.
Result<void> add_command_line_level(git_repository* repo, const CommandLineConfig& settings);

}  // namespace git
