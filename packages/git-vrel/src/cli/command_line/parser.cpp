/*
 * Turns the argument vector into a filled Cli, or into a ParseExit holding an exit status and the
 * text to print. run() walks the words once from left to right; options and positionals are
 * checked one by one and stored as strings under their ids, and the first error or help request
 * ends the walk. Once the words are used up, check_rules() tests how they fit together, and
 * build() converts the strings to typed fields. The conversions rely on the earlier checks and on
 * valid defaults in the grammar table, so this order has to be kept.
 */
#include "cli/command_line/parser.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "cli/command_line/grammar.hpp"
#include "cli/command_line/help.hpp"

namespace cli {

namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::ValueKind;

// Values given per argument id, in command-line order.
using Matches = std::map<std::string_view, std::vector<std::string>>;

// A word that the parser takes for an option rather than a value.
bool looks_like_option(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

// Checks the spelling alone and returns the complaint, or nothing. strtod also takes "inf", "nan"
// and hex numbers and stops quietly at trailing text, which this rules out before it runs. "1.",
// ".5" and "2e-1" pass; "." and "1e" do not.
std::optional<std::string> check_float(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  bool ok = int_digits + frac_digits > 0;
  if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    ok = exp_digits > 0;
  }
  if (!ok || i != s.size()) return std::string("invalid float literal");
  return std::nullopt;
}

// Why `value` is not a value of `arg`, or nothing when it is.
std::optional<std::string> check_value(const ArgSpec& arg, const std::string& value) {
  switch (arg.kind) {
    case ValueKind::U64:
    case ValueKind::U32: {
      // The limit keeps a U32 within range here, so build_command can narrow it without loss.
      auto r = parse_decimal(value, arg.kind == ValueKind::U32 ? 0xFFFF'FFFFull : ~0ull);
      if (auto* why = std::get_if<std::string>(&r)) return *why;
      return std::nullopt;
    }
    case ValueKind::Float: {
      if (auto why = check_float(value)) return why;
      // A threshold: "1e999" overflows to infinity and must not pass as 1.
      const double v = std::strtod(value.c_str(), nullptr);
      if (!std::isfinite(v) || v < 0 || v > 1) return std::string("must be a finite number from 0 to 1");
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParseOutcome run() {
    // Index 0 is the program's own name. next_value() moves i_ on as well, past a value that was a
    // word of its own.
    for (i_ = 1; i_ < args_.size(); ++i_) {
      const std::string& w = args_[i_];
      std::optional<ParseExit> stop;
      // The first "--" is dropped and makes the rest positional; a later one is an ordinary word.
      if (!only_positionals_ && w == "--") {
        only_positionals_ = true;
      } else if (!only_positionals_ && w.size() > 2 && w.starts_with("--")) {
        stop = long_option(w);
      } else if (!only_positionals_ && looks_like_option(w)) {
        stop = short_options(w);
      } else {
        stop = positional(w);
      }
      if (stop) return *stop;
    }
    // These rules need the complete line, since an argument may be required by one that comes
    // before it.
    if (command_) {
      if (auto e = check_rules()) return *e;
    }
    return build();
  }

 private:
  // Gives status 2 and the usage line of the subcommand recognized so far, or of the program
  // before that.
  ParseExit usage_error(const std::string& message) const {
    return ParseExit{2, "",
                     fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message,
                                 help::usage(command_))};
  }
  ParseExit help_exit(const CommandSpec* command, bool long_form) const {
    return ParseExit{0, help::render_help(command, long_form), ""};
  }

  // The option that `matches` picks: the subcommand's own first, then the
  // globals; the flag says whether it is global.
  template <class Pred>
  std::pair<const ArgSpec*, bool> find_option(Pred matches) const {
    // Before the subcommand word only globals are known, so `--format json stale` is refused.
    if (command_)
      for (const auto& a : command_->args)
        if (!a.positional && matches(a)) return {&a, false};
    for (const auto& a : grammar::program().globals)
      if (matches(a)) return {&a, true};
    return {nullptr, false};
  }
  std::pair<const ArgSpec*, bool> find_long(std::string_view name) const {
    return find_option([&](const ArgSpec& a) { return !a.long_name.empty() && a.long_name == name; });
  }
  std::pair<const ArgSpec*, bool> find_short(char c) const {
    return find_option([&](const ArgSpec& a) { return a.short_name != 0 && a.short_name == c; });
  }

  std::optional<ParseExit> record(const ArgSpec& arg, bool global, std::string value) {
    Matches& into = global ? globals_ : matches_;
    // An option is accepted once, even with the same value. Globals are counted across both sides
    // of the subcommand word, so `--perf stale --perf` is refused.
    if (into.count(arg.id))
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", help::display_name(arg)));
    // Enum words are tested here and not in check_value(), as the message lists them.
    // check_value() passes any Enum, and positionals do not come through record().
    if (arg.kind == ValueKind::Enum) {
      bool known = false;
      for (auto word : arg.words) known = known || word == value;
      if (!known) {
        std::string words;
        for (auto word : arg.words) words += (words.empty() ? "" : ", ") + std::string(word);
        return usage_error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value,
                                       help::display_name(arg), words));
      }
    } else if (auto why = check_value(arg, value)) {
      return usage_error(fmt::format("invalid value '{}' for '{}': {}", value, help::display_name(arg), *why));
    }
    into[arg.id].push_back(std::move(value));
    return std::nullopt;
  }

  // The value of an option written as its own next word. A number option
  // takes a negative number too ("--fuzzy-threshold -1"), so that the error
  // names the value instead of calling it missing.
  std::optional<std::string> next_value(const ArgSpec& arg) {
    if (i_ + 1 >= args_.size()) return std::nullopt;
    const std::string& next = args_[i_ + 1];
    // Taking the value moves i_ on, so run() does not see that word again.
    if (!looks_like_option(next) || (arg.kind == ValueKind::Float && !check_float(next))) return args_[++i_];
    return std::nullopt;
  }

  std::optional<ParseExit> long_option(const std::string& w) {
    auto eq = w.find('=');
    // For "--format=json" eq is 8 and the name is the 6 characters after the dashes.
    std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = w.substr(eq + 1);
    // `--help=x` and `--version=x` fall through and end as unexpected arguments, and so does
    // `--version` after a subcommand.
    if (name == "help" && !inline_value) return help_exit(command_, true);
    if (name == "version" && !inline_value && !command_) return ParseExit{0, help::version_text(), ""};
    auto [arg, global] = find_long(name);
    if (!arg) return usage_error(fmt::format("unexpected argument '{}' found", w));
    if (arg->kind == ValueKind::Flag) {
      if (inline_value)
        return usage_error(fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                                       *inline_value, arg->long_name));
      return record(*arg, global, "true");
    }
    // `--search=` has an inline value, an empty one, so the next word is left alone.
    if (!inline_value) inline_value = next_value(*arg);
    if (!inline_value)
      return usage_error(
          fmt::format("a value is required for '{}' but none was supplied", help::display_name(*arg)));
    return record(*arg, global, std::move(*inline_value));
  }

  std::optional<ParseExit> short_options(const std::string& w) {
    for (size_t k = 1; k < w.size(); ++k) {
      char c = w[k];
      if (c == 'h') return help_exit(command_, false);
      if (c == 'V' && !command_) return ParseExit{0, help::version_text(), ""};
      auto [arg, global] = find_short(c);
      if (!arg) return usage_error(fmt::format("unexpected argument '-{}' found", std::string(1, c)));
      if (arg->kind == ValueKind::Flag) {
        if (auto e = record(*arg, global, "true")) return e;
        continue;
      }
      // The rest of the word is the value ("-mtext", "-m=text"), else the next word.
      std::optional<std::string> value;
      // In "-m=" the value is empty, not missing. One "=" right after the letter is dropped, so a
      // value that begins with "=" needs "-m==x" or a word of its own.
      if (k + 1 < w.size()) value = w.substr(w[k + 1] == '=' ? k + 2 : k + 1);
      else value = next_value(*arg);
      if (!value)
        return usage_error(
            fmt::format("a value is required for '{}' but none was supplied", help::display_name(*arg)));
      return record(*arg, global, std::move(*value));
    }
    return std::nullopt;
  }

  std::optional<ParseExit> positional(const std::string& w) {
    if (!command_) {
      if (w == "help") return help_subcommand();
      // On failure command_ stays null, so the error shows the program's usage.
      command_ = grammar::find_command(w);
      if (!command_) return usage_error(fmt::format("unrecognized subcommand '{}'", w));
      return std::nullopt;
    }
    for (const auto& a : command_->args) {
      if (!a.positional) continue;
      // Skips positionals that already have their word; a multiple one is never passed over, so it
      // takes all that follow.
      if (matches_.count(a.id) && !a.multiple) continue;
      if (auto why = check_value(a, w))
        return usage_error(fmt::format("invalid value '{}' for '{}': {}", w, help::display_name(a), *why));
      matches_[a.id].push_back(w);
      return std::nullopt;
    }
    return usage_error(fmt::format("unexpected argument '{}' found", w));
  }

  // `help [<subcommand>]`: the long help of the subcommand named, or of the program.
  ParseExit help_subcommand() {
    // Looks ahead without moving i_, since every path from here ends the parse.
    if (i_ + 1 >= args_.size()) return help_exit(nullptr, true);
    const std::string& name = args_[i_ + 1];
    const CommandSpec* target = grammar::find_command(name);
    // `help help` leaves target null and so prints the program's help.
    if (name != "help" && !target) return usage_error(fmt::format("unrecognized subcommand '{}'", name));
    if (i_ + 2 < args_.size()) return usage_error(fmt::format("unexpected argument '{}' found", args_[i_ + 2]));
    return help_exit(target, true);
  }

  // Needs command_ to be set; gives null for an id the subcommand does not have.
  const ArgSpec* spec(std::string_view id) const {
    for (const auto& a : command_->args)
      if (a.id == id) return &a;
    return nullptr;
  }
  // True for typed arguments only; defaults never enter matches_.
  bool given(std::string_view id) const { return matches_.count(id) != 0; }

  std::optional<ParseExit> check_rules() const {
    // Walks the table, not the command line, so the message does not depend on the typed order:
    // `--batch --fix` and `--fix --batch` both name --fix first. One side listing the other is
    // enough. Conflicts are reported before missing arguments.
    for (const auto& a : command_->args) {
      if (!given(a.id)) continue;
      for (auto other : a.conflicts)
        if (given(other))
          return usage_error(fmt::format("the argument '{}' cannot be used with '{}'", help::display_name(a),
                                         help::display_name(*spec(other))));
    }
    for (const auto& g : command_->groups) {
      const ArgSpec* first = nullptr;
      for (auto id : g.members) {
        if (!given(id)) continue;
        if (first)
          return usage_error(fmt::format("the argument '{}' cannot be used with '{}'", help::display_name(*first),
                                         help::display_name(*spec(id))));
        first = spec(id);
      }
    }
    // Collects all the missing arguments for one message. An id in requires_ has to exist in the
    // same command, because the result of spec() is dereferenced here without a test.
    std::string missing;
    for (const auto& a : command_->args)
      if (a.required && !given(a.id)) missing += "  " + help::display_name(a) + "\n";
    for (const auto& a : command_->args)
      if (given(a.id))
        for (auto id : a.requires_)
          if (!given(id)) missing += "  " + help::display_name(*spec(id)) + "\n";
    if (!missing.empty()) {
      // Drops the last newline, as usage_error() adds its own.
      missing.pop_back();
      return usage_error("the following required arguments were not provided:\n" + missing);
    }
    return std::nullopt;
  }

  // Values of one argument with its default applied.
  std::optional<std::string> one(std::string_view id) const {
    // Defaults are applied here, at reading time, and do not pass through check_value().
    if (auto it = matches_.find(id); it != matches_.end()) return it->second.front();
    if (const ArgSpec* a = spec(id); a && a->default_value) return std::string(*a->default_value);
    return std::nullopt;
  }
  std::string text(std::string_view id) const { return one(id).value_or(""); }
  bool flag(std::string_view id) const { return given(id); }
  std::vector<std::string> list(std::string_view id) const {
    auto it = matches_.find(id);
    return it == matches_.end() ? std::vector<std::string>{} : it->second;
  }
  std::optional<std::uint64_t> number(std::string_view id) const {
    auto v = one(id);
    if (!v) return std::nullopt;
    // The text was checked when it was stored, or is a default from the table; anything but a
    // decimal would make std::get throw.
    return std::get<std::uint64_t>(parse_decimal(*v, ~0ull));
  }
  // The callers cast the index to an enum, so the order of words in the table has to match the
  // enumerators. For "junit" in stale it is 3.
  size_t word_index(std::string_view id) const {
    auto v = text(id);
    const auto& words = spec(id)->words;
    for (size_t k = 0; k < words.size(); ++k)
      if (words[k] == v) return k;
    return 0;
  }

  // Runs after check_rules(), so required arguments are present. For an id that the table does not
  // have, text() gives an empty string and flag() gives false, without a complaint.
  Commands build_command() const {
    std::string_view name = command_->name;
    if (name == "show") return ShowArgs{text("name"), flag("oneline"), one("at")};
    if (name == "list")
      return ListArgs{list("targets"), flag("porcelain"), flag("batch"), one("search"), *number("offset"),
                      number("limit"), flag("oneline")};
    if (name == "stale") {
      StaleArgs s;
      s.paths = list("paths");
      s.format = static_cast<StaleFormat>(word_index("format"));
      s.no_exit_code = flag("no_exit_code");
      s.head = flag("head");
      s.staged = flag("staged");
      s.worktree = flag("worktree");
      s.no_worktree = flag("no_worktree");
      s.no_index = flag("no_index");
      s.no_staged_vrel = flag("no_staged_vrel");
      s.ignore_unavailable = flag("ignore_unavailable");
      s.oneline = flag("oneline");
      s.stat = flag("stat");
      s.patch = flag("patch");
      s.since = one("since");
      if (auto p = one("perf_trace")) s.perf_trace = std::filesystem::path(*p);
      s.fix = flag("fix");
      s.batch = flag("batch");
      s.porcelain = flag("porcelain");
      s.fuzzy_threshold = std::strtod(text("fuzzy_threshold").c_str(), nullptr);
      return s;
    }
    if (name == "add") return AddArgs{text("name"), list("anchors"), one("at"), one("replace")};
    if (name == "remove") return RemoveArgs{text("name"), list("anchors")};
    if (name == "why") return WhyArgs{text("name"), one("m"), one("file"), flag("edit"), one("at")};
    if (name == "delete") return DeleteArgs{text("name")};
    if (name == "move") return MoveArgs{text("old"), text("new")};
    if (name == "doctor") return DoctorArgs{flag("strict")};
    if (name == "tree")
      return TreeArgs{list("globs"), *number("depth"), static_cast<TreeFormat>(word_index("format"))};
    if (name == "merge-driver")
      return MergeDriverArgs{text("base"), text("ours"), text("theirs"),
                             static_cast<std::uint32_t>(*number("marker_len"))};
    // Reached for history, and for any table entry without a branch above.
    return HistoryArgs{text("vrel"), static_cast<HistoryFormat>(word_index("format")), number("limit"),
                       one("since")};
  }

  Cli build() const {
    Cli cli;
    cli.perf = globals_.count("perf") != 0;
    if (auto it = globals_.find("vrel_dir"); it != globals_.end()) cli.vrel_dir = it->second.front();
    // With no subcommand typed, cli.command keeps its initial value.
    if (command_) cli.command = build_command();
    return cli;
  }

  // Held by reference, so the vector has to outlive the parser.
  const std::vector<std::string>& args_;
  size_t i_ = 1;
  bool only_positionals_ = false;
  const CommandSpec* command_ = nullptr;
  // The keys are views of ids in the static grammar table, so they outlast the parser.
  Matches matches_;
  Matches globals_;
};

}  // namespace

// Returns the number, or the reason why the text is not one. One leading "+" is allowed, "-" and
// spaces are not. max has to be at least 9, or the subtraction below could wrap.
std::variant<std::uint64_t, std::string> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::string("invalid digit found in string");
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. With max 4294967295 and value 429496729, a 5
    // passes because (max - 5) / 10 is 429496729, while a 6 gives 429496728 and is refused.
    if (value > (max - digit) / 10) return std::string("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

ParseOutcome parse_command_line(const std::vector<std::string>& args) { return Parser(args).run(); }

}  // namespace cli
