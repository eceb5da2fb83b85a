#pragma once
// The history report of one vrel file: each commit that changed what the vrel
// says (its anchors' content at that commit, or its why), oldest first, and
// the state of the work tree against HEAD. Built from the repository, then
// rendered by pure functions (render.hpp).

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "resolver/walker/path_log.hpp"
#include "types/vrel.hpp"

namespace cli::history {

// Shown instead of content that cannot be shown as text.
inline constexpr std::string_view kFileAbsent = "(file absent at this commit)";
inline constexpr std::string_view kPastEnd = "(line range past end of file)";
inline constexpr std::string_view kNotText = "(binary or non-UTF-8 content)";

// The content shown for an anchor: its text, one of the placeholders above,
// or nothing.
struct Text {
  std::string text;
  bool operator==(const Text&) const = default;
};
struct Placeholder {
  std::string_view text;
  bool operator==(const Placeholder&) const = default;
};
struct Absent {
  bool operator==(const Absent&) const = default;
};
using AnchorBody = std::variant<Text, Placeholder, Absent>;

enum class AnchorEvent { Added, Modified, Removed };

struct TimelineAnchor {
  AnchorBody body;
  std::string path;  // the anchor address
  AnchorEvent event = AnchorEvent::Added;
};

struct CommitSection {
  std::string hash;
  std::string date;  // "%Y-%m-%d" at the author's offset
  std::string summary;
  std::vector<TimelineAnchor> anchors;
  std::optional<std::string> why;  // set when the why changed at this commit
};

struct CurrentAnchor {
  AnchorBody body;
  std::string path;    // the anchor address
  std::string status;  // a drift label, or added / removed in the working tree
};

struct CurrentSection {
  std::vector<CurrentAnchor> anchors;
  std::optional<std::string> why;  // the work tree's why, when it differs from HEAD's
};

struct HistoryReport {
  std::string vrel;  // the name as typed
  std::vector<CommitSection> commits;
  std::optional<CurrentSection> current;
  bool scoped = false;  // the timeline is known to be partial
};

// The anchor address: "{path}#L{start}-L{end}", or the bare path of a whole
// file. Anchors with equal addresses are the same anchor across commits.
std::string anchor_address(const types::Anchor& anchor);

// What an anchor holds at one commit: the body shown for it, and the bytes
// that body stands for. Two commits hold the same content only when both
// agree: text that cannot be shown (not UTF-8) still changes with its bytes,
// and so does a line ending.
struct AnchorContent {
  AnchorBody body;
  std::string bytes;  // the anchored bytes as stored, line endings included; empty for a placeholder of no content
  bool operator==(const AnchorContent&) const = default;
};

// A blob's bytes as stored, with where each line starts.
struct StoredText {
  bool readable = false;  // false: the blob could not be read
  bool utf8 = false;
  std::string bytes;
  std::vector<std::size_t> starts;
  static StoredText of(std::string bytes);
};

// The anchored content in a blob's text (none: the path has no entry at the
// commit). Content that cannot be read is a placeholder, never an error.
AnchorContent anchor_content(const StoredText* text, const types::AnchorExtent& extent);

// The date shown for a commit: the calendar date of an RFC 2822 date at its
// own offset, or the text unchanged when it is not one.
std::string calendar_date(const std::string& rfc2822);

// The uncommitted account: the anchors that drift now (`resolved`, the
// engine's result for the work tree's vrel, none when it has none), the
// anchors only the work tree's vrel (`worktree`) or only HEAD's (`head`)
// has, and the work tree's why when it differs from HEAD's. None when
// nothing differs.
std::optional<CurrentSection> current_section(const git::Repository& repo, const std::optional<types::Vrel>& head,
                                              const std::optional<types::Vrel>& worktree,
                                              const resolver::engine::anchor::VrelResolved* resolved);

// The report of `name` over `commits` (oldest first), each compared with its
// own first parent: the sections, whether an older state was left out, and
// the work tree's account. Trees are read through `trees`; `filters` (none
// without them) are the changed-path filters the walk found the commits in.
// None when the budget ran out first. The work tree's account is resolved
// over the layers `probe` (started with `EngineState::start_probe` for every
// layer) finds: started before the walk, `git status` runs beside it.
Result<std::optional<HistoryReport>> build_report(const git::Repository& repo, const std::string& name,
                                                  const std::string& root,
                                                  const std::vector<resolver::walker::LoggedCommit>& commits,
                                                  resolver::walker::TreePaths& trees,
                                                  std::shared_ptr<const resolver::bloom::CommitGraphBloom> filters,
                                                  const resolver::walker::Budget& budget,
                                                  resolver::engine::EngineState::EarlyProbe probe);

}  // namespace cli::history
