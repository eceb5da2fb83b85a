/*
 * Plain data that carries a command line from the parser to a runner: Cli holds the global options
 * and at most one command record, and the variant's active alternative tells which subcommand was
 * given. The structs enforce nothing, so contradictory settings can be represented. An empty
 * optional means that no value was given, which stays distinct from an empty string or a zero.
 */
#pragma once
// The parsed command line: one record per subcommand, filled by the parser
// with every default already applied, and handed to that subcommand's runner.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

enum class StaleFormat { Human, Porcelain, Json, Junit, GithubActions };
enum class TreeFormat { Human, Json };
enum class HistoryFormat { Xml, Json };

struct ShowArgs {
  std::string name;
  bool oneline = false;
  std::optional<std::string> at;
};

struct ListArgs {
  std::vector<std::string> targets;
  bool porcelain = false;
  bool batch = false;
  std::optional<std::string> search;
  std::uint64_t offset = 0;
  // Empty and 0 differ: no limit given, against a limit of zero. The offset needs no such
  // distinction, since 0 already skips nothing.
  std::optional<std::uint64_t> limit;
  bool oneline = false;
};

struct StaleArgs {
  std::vector<std::string> paths;
  StaleFormat format = StaleFormat::Human;
  bool no_exit_code = false;
  bool head = false;
  bool staged = false;
  // Separate from no_worktree, not two states of one flag, so both can be true in the same record.
  bool worktree = false;
  bool no_worktree = false;
  bool no_index = false;
  bool no_staged_vrel = false;
  bool ignore_unavailable = false;
  bool oneline = false;
  bool stat = false;
  bool patch = false;
  std::optional<std::string> since;
  std::optional<std::filesystem::path> perf_trace;
  bool fix = false;
  bool batch = false;
  // Independent of StaleFormat::Porcelain: setting this flag does not change `format`, so a reader
  // of the record has to look at both.
  bool porcelain = false;
  double fuzzy_threshold = 0.95;
};

struct AddArgs {
  std::string name;
  std::vector<std::string> anchors;
  std::optional<std::string> at;
  std::optional<std::string> replace;
};

struct RemoveArgs {
  std::string name;
  std::vector<std::string> anchors;
};

struct WhyArgs {
  std::string name;
  std::optional<std::string> m;
  std::optional<std::string> file;
  bool edit = false;
  std::optional<std::string> at;
};

struct DeleteArgs {
  std::string name;
};

// `new` is a C++ keyword, hence the suffixed field names.
struct MoveArgs {
  std::string old_name;
  std::string new_name;
};

struct DoctorArgs {
  bool strict = false;
};

struct TreeArgs {
  std::vector<std::string> globs;
  std::uint64_t depth = 3;
  TreeFormat format = TreeFormat::Human;
};

struct MergeDriverArgs {
  std::string base;
  std::string ours;
  std::string theirs;
  std::uint32_t marker_len = 0;
};

struct HistoryArgs {
  std::string vrel;
  HistoryFormat format = HistoryFormat::Xml;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> since;
};

// One alternative per subcommand, in the order the help lists them.
using Commands = std::variant<ShowArgs, ListArgs, StaleArgs, AddArgs, RemoveArgs, WhyArgs, DeleteArgs,
                              MoveArgs, DoctorArgs, TreeArgs, MergeDriverArgs, HistoryArgs>;

struct Cli {
  bool perf = false;
  std::optional<std::string> vrel_dir;
  // The optional is needed because a default-built variant holds its first alternative: without
  // it, a line with no subcommand would look like ShowArgs with an empty name.
  std::optional<Commands> command;
};

}  // namespace cli
