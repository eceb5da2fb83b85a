#pragma once
// `git vrel <name>` is short for `git vrel show <name>`.

#include <string>
#include <vector>

namespace cli {

// Returns the argument vector to parse: unchanged, or with "show" inserted
// after the leading global options when the first other word is a vrel name
// (any word that does not begin with "-" and is no subcommand or reserved word,
// the empty word included).
std::vector<std::string> rewrite_bare_form(std::vector<std::string> args);

}  // namespace cli
