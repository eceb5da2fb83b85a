#pragma once
// Help, usage and version texts generated from the grammar.

#include <string>

#include "cli/command_line/grammar.hpp"

namespace cli::help {

// The help of the program (`command` null) or of one subcommand; `-h` gives the
// short form, `--help` and the `help` subcommand the long one. Ends with "\n".
std::string render_help(const grammar::CommandSpec* command, bool long_form);

// "git-vrel [OPTIONS] [COMMAND]" or "git-vrel add [OPTIONS] <NAME> <ANCHORS>...".
std::string usage(const grammar::CommandSpec* command);

// "git-vrel 1.0.126\n".
std::string version_text();

// How an argument is named in messages: "--format <FORMAT>", "-m <MSG>",
// "--head", "<NAME>".
std::string display_name(const grammar::ArgSpec& arg);

}  // namespace cli::help
