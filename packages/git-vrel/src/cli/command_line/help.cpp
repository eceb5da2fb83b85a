/*
 * Turns the grammar table into text: the -h and --help pages, the usage line, the version line and
 * the names of arguments in error messages. render_help() converts each argument to a Row with
 * row_of(), and section() lays the rows out, in aligned columns for the short form and as indented
 * paragraphs for the long one. Nothing is printed or cached here; the callers get a new string
 * built from the table.
 */
#include "cli/command_line/help.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cli::help {

namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::ValueKind;

// One row of a help section: the argument as written, and its help text.
struct Row {
  std::string left;
  std::string help;
  std::string long_help;
};

// Gives "-d, --depth <DEPTH>" with both names and "-m <MSG>" with a short one only. Without a
// short name four spaces stand where "-d, " would, so the long names line up.
std::string left_column(const ArgSpec& a) {
  if (a.positional) return fmt::format("<{}>{}", a.value_name, a.multiple ? "..." : "");
  std::string s = a.short_name ? fmt::format("-{}", a.short_name) : "  ";
  if (!a.long_name.empty()) s += fmt::format("{}--{}", a.short_name ? ", " : "  ", a.long_name);
  if (a.kind != ValueKind::Flag) s += fmt::format(" <{}>", a.value_name);
  return s;
}

// "[default: x] [possible values: a, b]" as the help line's tail.
std::string value_notes(const ArgSpec& a) {
  std::string s;
  if (a.default_value) s += fmt::format("[default: {}]", *a.default_value);
  if (!a.words.empty()) {
    std::string words;
    for (auto w : a.words) words += (words.empty() ? "" : ", ") + std::string(w);
    s += fmt::format("{}[possible values: {}]", s.empty() ? "" : " ", words);
  }
  return s;
}

Row row_of(const ArgSpec& a) {
  Row r{left_column(a), std::string(a.help), std::string(a.long_help.empty() ? a.help : a.long_help)};
  std::string notes = value_notes(a);
  // The notes follow on the same line in the short form and as a paragraph of their own in the
  // long one. An argument without help text, such as the format of stale, gets the notes alone.
  if (!notes.empty()) {
    r.help += (r.help.empty() ? "" : " ") + notes;
    r.long_help += (r.long_help.empty() ? "" : "\n\n") + notes;
  }
  return r;
}

std::string indent(std::string_view text, std::string_view pad) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Blank lines get no pad, so paragraph breaks leave no trailing spaces.
    if (!line.empty()) out += pad;
    out += line;
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string section(std::string_view heading, const std::vector<Row>& rows, bool long_form) {
  if (rows.empty()) return "";
  std::string out = fmt::format("\n{}:\n", heading);
  if (long_form) {
    for (size_t k = 0; k < rows.size(); ++k) {
      if (k) out += "\n";
      out += "  " + rows[k].left + "\n";
      if (!rows[k].long_help.empty()) out += indent(rows[k].long_help, "          ") + "\n";
    }
    return out;
  }
  // The widest left column sets the width within one section, so Arguments and Options are aligned
  // separately.
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());
  for (const auto& r : rows) {
    if (r.help.empty()) out += fmt::format("  {}\n", r.left);
    else out += fmt::format("  {:<{}}  {}\n", r.left, width, r.help);
  }
  return out;
}

Row help_row(bool long_form) {
  return {"-h, --help", long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')",
          long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')"};
}

}  // namespace

// Options are summed up as [OPTIONS]; only positionals are spelled out, required ones in <> and
// others in [].
std::string usage(const CommandSpec* command) {
  const auto& p = grammar::program();
  if (!command) return fmt::format("{} [OPTIONS] [COMMAND]", p.name);
  std::string s = fmt::format("{} {} [OPTIONS]", p.name, command->name);
  for (const auto& a : command->args) {
    if (!a.positional) continue;
    s += a.required ? fmt::format(" <{}>", a.value_name) : fmt::format(" [{}]", a.value_name);
    if (a.multiple) s += "...";
  }
  return s;
}

// Uses one name, the long one if there is one, unlike left_column(); an option therefore needs at
// least one of the two.
std::string display_name(const ArgSpec& a) {
  if (a.positional) return fmt::format("<{}>{}", a.value_name, a.multiple ? "..." : "");
  std::string s = a.long_name.empty() ? fmt::format("-{}", a.short_name) : fmt::format("--{}", a.long_name);
  if (a.kind != ValueKind::Flag) s += fmt::format(" <{}>", a.value_name);
  return s;
}

std::string version_text() {
  const auto& p = grammar::program();
  return fmt::format("{} {}\n", p.name, p.version);
}

std::string render_help(const CommandSpec* command, bool long_form) {
  const auto& p = grammar::program();
  std::string out;
  if (!command) {
    out += std::string(long_form ? p.long_about : p.about) + "\n";
    out += fmt::format("\nUsage: {}\n", usage(nullptr));
    // Starts at 4, the length of "help", because that row is added by hand and is not in
    // p.commands.
    size_t width = 4;
    for (const auto& c : p.commands) width = std::max(width, c.name.size());
    out += "\nCommands:\n";
    for (const auto& c : p.commands) out += fmt::format("  {:<{}}  {}\n", c.name, width, c.about);
    out += fmt::format("  {:<{}}  {}\n", "help", width, "Print this message or the help of the given subcommand(s)");
    std::vector<Row> options;
    for (const auto& a : p.globals) options.push_back(row_of(a));
    options.push_back(help_row(long_form));
    options.push_back({"-V, --version", "Print version", "Print version"});
    out += section("Options", options, long_form);
    return out;
  }
  // A command without a long text shows its about line under --help too.
  std::string_view about = long_form && !command->long_about.empty() ? command->long_about : command->about;
  out += std::string(about) + "\n";
  out += fmt::format("\nUsage: {}\n", usage(command));
  std::vector<Row> positionals, options;
  // Keeps the table order within each group, and for positionals that is the order in which they
  // are typed.
  for (const auto& a : command->args) (a.positional ? positionals : options).push_back(row_of(a));
  for (const auto& a : p.globals) options.push_back(row_of(a));
  options.push_back(help_row(long_form));
  out += section("Arguments", positionals, long_form);
  out += section("Options", options, long_form);
  return out;
}

}  // namespace cli::help
