#pragma once
// The history report of one vrel file: each commit that changed what the vrel
// says (its anchors' content at that commit, or its why), oldest first, and
// the state of the work tree against HEAD. Built from the repository, then
// rendered by pure functions (render.hpp).

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "git/log.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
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

// Every anchor of a vrel at one commit, with its content there, and the why
// without its trailing line feeds.
struct RenderedState {
  std::vector<std::pair<std::string, AnchorBody>> anchors;  // (address, body), the vrel's order
  std::string why;
};

// The vrel's anchors as the commit's tree holds their files. Content that
// cannot be read is a placeholder, never an error.
RenderedState rendered_state_at(const git::Repository& repo, const std::string& commit, const types::Vrel& vrel);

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

// The report of `name` over `commits` (oldest first): the sections, whether
// an older state was left out, and the work tree's account.
Result<HistoryReport> build_report(const git::Repository& repo, const std::string& name, const std::string& root,
                                   const std::vector<git::CommitChanges>& commits);

}  // namespace cli::history
