#include "cli/command_line/bare_form.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace cli {

namespace {

// Words never taken for a vrel name: the reserved names and "show".
constexpr std::array<std::string_view, 24> kPassThrough = {
    "add",    "why",    "log",    "move",    "tree",    "push",    "list",       "help",
    "show",   "stale",  "fetch",  "hooks",   "remove",  "commit",  "revert",     "delete",
    "doctor", "config", "advice", "restore", "rewrite", "history", "pre-commit", "merge-driver"};

// Index of the first word after the leading global options.
size_t skip_global_options(const std::vector<std::string>& args) {
  size_t i = 1;
  while (i < args.size()) {
    const std::string& w = args[i];
    if (w == "--perf" || w.starts_with("--vrel-dir=")) i += 1;
    else if (w == "--vrel-dir") i += 2;
    else break;
  }
  return i;
}

}  // namespace

std::vector<std::string> rewrite_bare_form(std::vector<std::string> args) {
  size_t i = skip_global_options(args);
  if (i >= args.size()) return args;
  const std::string& w = args[i];
  if (w.starts_with("-")) return args;
  if (std::find(kPassThrough.begin(), kPassThrough.end(), w) != kPassThrough.end()) return args;
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), "show");
  return args;
}

}  // namespace cli
