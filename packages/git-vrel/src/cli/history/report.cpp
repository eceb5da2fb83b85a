#include "cli/history/report.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"
#include "cli/drift_label.hpp"
#include "cli/stale_output/codes.hpp"
#include "cli/stale_output/location_text.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/named.hpp"
#include "vrel/read.hpp"

namespace cli::history {

namespace {

namespace a = resolver::engine::anchor;

std::string trimmed_why(std::string_view why) {
  while (why.ends_with('\n')) why.remove_suffix(1);
  return std::string(why);
}

// A vrel read at a revision (the effective one without): none when there is
// no such vrel there; any other failure is the caller's.
Result<std::optional<types::Vrel>> read_if_present(const git::Repository& repo, const std::string& name,
                                                   const std::optional<std::string>& revision,
                                                   const std::string& root) {
  auto read = vrel::read::read_vrel_at_in(repo, name, revision, root);
  if (read.ok()) return std::optional<types::Vrel>(std::move(*read));
  if (read.error().is(types::ErrorKind::VrelNotFound)) return std::optional<types::Vrel>();
  return Err{std::move(read).error()};
}

AnchorBody line_range_body(const git::Repository& repo, const std::string& blob, const types::LineRange& r) {
  auto lines = git::extract_blob_lines(repo, blob, r.start, r.end);
  if (lines.ok()) return Text{std::move(*lines)};
  if (lines.error().is(types::ErrorKind::InvalidAnchor)) return Placeholder{kPastEnd};
  if (lines.error().is(types::ErrorKind::Parse)) return Placeholder{kNotText};
  return Placeholder{kFileAbsent};
}

AnchorBody whole_file_body(const git::Repository& repo, const std::string& blob) {
  auto bytes = git::blob_data(repo, blob);
  if (!bytes.ok() || git::utf8_error(*bytes)) return Placeholder{kNotText};
  return Text{std::move(*bytes)};
}

// The events that turn `before` (none for a vrel with no known earlier state)
// into `now`: additions and modifications in `now`'s order, then removals in
// `before`'s.
std::vector<TimelineAnchor> events_between(const std::optional<RenderedState>& before, const RenderedState& now) {
  std::vector<TimelineAnchor> out;
  auto find = [](const RenderedState& s, const std::string& address) -> const AnchorBody* {
    for (const auto& [a, body] : s.anchors)
      if (a == address) return &body;
    return nullptr;
  };
  for (const auto& [address, body] : now.anchors) {
    const AnchorBody* was = before ? find(*before, address) : nullptr;
    if (!was) {
      out.push_back({body, address, AnchorEvent::Added});
    } else if (*was != body) {
      out.push_back({body, address, AnchorEvent::Modified});
    }
  }
  if (before)
    for (const auto& [address, body] : before->anchors)
      if (!find(now, address)) out.push_back({Absent{}, address, AnchorEvent::Removed});
  return out;
}

// The state the oldest listed commit starts from: the vrel at its first
// parent, if that parent exists and holds the vrel (the timeline then leaves
// out what came before).
Result<std::optional<RenderedState>> base_state(const git::Repository& repo, const std::string& name,
                                                const std::string& root, const std::string& oldest) {
  auto parent = git::resolve_commit(repo, oldest + "~1");
  if (!parent.ok()) return std::optional<RenderedState>();
  auto vrel = TRY(read_if_present(repo, name, *parent, root));
  if (!vrel) return std::optional<RenderedState>();
  return std::optional<RenderedState>(rendered_state_at(repo, *parent, *vrel));
}

std::set<std::string> addresses_of(const std::optional<types::Vrel>& vrel) {
  std::set<std::string> out;
  if (vrel)
    for (const auto& [id, anchor] : vrel->anchors) out.insert(anchor_address(anchor));
  return out;
}

}  // namespace

std::string anchor_address(const types::Anchor& anchor) { return commit::addr_from_extent(anchor.path, anchor.extent); }

RenderedState rendered_state_at(const git::Repository& repo, const std::string& commit, const types::Vrel& vrel) {
  RenderedState state;
  state.why = trimmed_why(vrel.why);
  for (const auto& [id, anchor] : vrel.anchors) {
    AnchorBody body = Placeholder{kFileAbsent};
    if (auto blob = git::path_blob_at(repo, commit, anchor.path); blob.ok()) {
      if (const auto* r = std::get_if<types::LineRange>(&anchor.extent)) {
        body = line_range_body(repo, *blob, *r);
      } else {
        body = whole_file_body(repo, *blob);
      }
    }
    state.anchors.emplace_back(anchor_address(anchor), std::move(body));
  }
  return state;
}

std::string calendar_date(const std::string& rfc2822) {
  static constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view s = rfc2822;
  auto number = [&s](std::size_t min_digits, std::size_t max_digits, long long& value) {
    std::size_t n = 0;
    value = 0;
    while (n < s.size() && n < max_digits && s[n] >= '0' && s[n] <= '9') value = value * 10 + (s[n++] - '0');
    s.remove_prefix(n);
    return n >= min_digits;
  };
  auto literal = [&s](std::string_view word) {
    if (!s.starts_with(word)) return false;
    s.remove_prefix(word.size());
    return true;
  };
  auto one_of = [&s](const auto& words) {
    for (std::size_t i = 0; i < words.size(); ++i)
      if (s.starts_with(words[i])) {
        s.remove_prefix(words[i].size());
        return static_cast<int>(i);
      }
    return -1;
  };
  // "[Day, ]D Mon YYYY HH:MM:SS +HHMM", as Git shows an author date.
  if (one_of(kDays) >= 0 && !literal(", ")) return rfc2822;
  long long day = 0, year = 0, hh = 0, mm = 0, ss = 0, zone = 0;
  if (!number(1, 2, day) || !literal(" ")) return rfc2822;
  const int month = one_of(kMonths);
  if (month < 0 || !literal(" ") || !number(4, 9, year) || !literal(" ")) return rfc2822;
  if (!number(2, 2, hh) || !literal(":") || !number(2, 2, mm) || !literal(":") || !number(2, 2, ss)) return rfc2822;
  if (!literal(" ") || !(literal("+") || literal("-")) || !number(4, 4, zone) || !s.empty()) return rfc2822;
  static constexpr std::array<int, 12> kMonthDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > kMonthDays[month] || (month == 1 && day == 29 && !leap)) return rfc2822;
  if (hh > 23 || mm > 59 || ss > 60 || zone % 100 > 59) return rfc2822;
  return fmt::format("{:04}-{:02}-{:02}", year, month + 1, day);
}

std::optional<CurrentSection> current_section(const git::Repository& repo, const std::optional<types::Vrel>& head,
                                              const std::optional<types::Vrel>& worktree,
                                              const resolver::engine::anchor::VrelResolved* resolved) {
  CurrentSection current;
  const std::string head_why = head ? trimmed_why(head->why) : "";
  const std::string worktree_why = worktree ? trimmed_why(worktree->why) : "";
  if (head_why != worktree_why) current.why = worktree_why;

  stale_output::LocationReader texts(repo);
  std::set<std::string> drifted;
  if (resolved)
    for (const auto& r : resolved->anchors) {
      if (std::holds_alternative<a::status::Fresh>(r.status)) continue;
      std::string address = stale_output::plain_address({git::utf8_lossy(r.anchored.path), r.anchored.extent, {}});
      drifted.insert(address);
      AnchorBody body = Absent{};
      if (r.current) body = Text{texts.text(*r.current)};
      const std::uint8_t layer = r.source ? static_cast<std::uint8_t>(*r.source) : 3;
      current.anchors.push_back(
          {std::move(body), std::move(address), drift_label::format_drift_label(r.status, layer, r.current.has_value())});
    }

  const auto in_head = addresses_of(head);
  const auto in_worktree = addresses_of(worktree);
  if (worktree)
    for (const auto& [id, anchor] : worktree->anchors) {
      std::string address = anchor_address(anchor);
      if (in_head.count(address) || drifted.count(address)) continue;
      current.anchors.push_back(
          {Text{texts.text({anchor.path, anchor.extent, {}})}, std::move(address), "added in the working tree"});
    }
  if (head)
    for (const auto& [id, anchor] : head->anchors) {
      std::string address = anchor_address(anchor);
      if (in_worktree.count(address) || drifted.count(address)) continue;
      current.anchors.push_back({Absent{}, std::move(address), "removed in the working tree"});
    }

  if (!current.why && current.anchors.empty()) return std::nullopt;
  return current;
}

Result<HistoryReport> build_report(const git::Repository& repo, const std::string& name, const std::string& root,
                                   const std::vector<git::CommitChanges>& commits) {
  HistoryReport report;
  report.vrel = name;

  std::optional<RenderedState> previous;
  if (!commits.empty()) {
    previous = TRY(base_state(repo, name, root, commits.front().commit));
    report.scoped = previous.has_value();
  }
  for (const auto& k : commits) {
    auto vrel = TRY(read_if_present(repo, name, k.commit, root));
    RenderedState state = vrel ? rendered_state_at(repo, k.commit, *vrel) : RenderedState{};
    auto meta = TRY(git::commit_meta(repo, k.commit));
    CommitSection section{k.commit, calendar_date(meta.date), std::move(meta.summary), events_between(previous, state),
                          std::nullopt};
    if (state.why != (previous ? previous->why : "")) section.why = state.why;
    if (section.why || !section.anchors.empty()) report.commits.push_back(std::move(section));
    previous = std::move(state);
  }

  auto head = TRY(read_if_present(repo, name, "HEAD", root));
  auto worktree = TRY(read_if_present(repo, name, std::nullopt, root));
  resolver::engine::ResolveOptions options;  // all layers, the default threshold
  auto named = TRY(resolver::engine::resolve_named_vrels(repo, {name}, root, options));
  const a::VrelResolved* resolved = nullptr;
  for (const auto& [n, result] : named) {
    if (result.ok()) {
      resolved = &*result;
    } else if (!result.error().is(types::ErrorKind::VrelNotFound)) {
      return Err{result.error()};
    }
  }
  report.current = current_section(repo, head, worktree, resolved);
  return report;
}

}  // namespace cli::history
