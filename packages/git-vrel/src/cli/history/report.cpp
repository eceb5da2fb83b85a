#include "cli/history/report.hpp"

#include <array>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"
#include "cli/stale_output/drift_label.hpp"
#include "cli/stale_output/codes.hpp"
#include "cli/stale_output/location_text.hpp"
#include "git/object_reader.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "perf/perf.hpp"
#include "resolver/engine/named.hpp"
#include "resolver/walker/path_log.hpp"
#include "resolver/walker/tree_paths.hpp"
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

// The bytes of lines start..end (1-based, inclusive, the end cut to the
// last line) as stored, line feeds and carriage returns kept; none when the
// range starts past the last line.
std::optional<std::string_view> stored_lines(const StoredText& text, std::uint32_t start, std::uint32_t end) {
  const std::size_t first = start == 0 ? 1 : start;
  if (end < first || first > text.starts.size()) return std::nullopt;
  const std::size_t from = text.starts[first - 1];
  const std::size_t to = end >= text.starts.size() ? text.bytes.size() : text.starts[end];
  return std::string_view(text.bytes).substr(from, to - from);
}

// The events that turn `before` (the vrel at the commit's first parent,
// none for a vrel with no known earlier state) into `now`: additions and
// modifications in `now`'s order, then removals in `before`'s. An anchor
// whose file is the same blob on both sides, or that the commit's
// changed-path filter says the commit left alone, holds the same content,
// and its text is never read.
class Events {
 public:
  Events(const git::Repository& repo, const resolver::walker::Budget& budget, resolver::walker::TreePaths& trees,
         std::shared_ptr<const resolver::bloom::CommitGraphBloom> filters)
      : repo_(repo), budget_(budget), trees_(trees), filters_(std::move(filters)) {}

  // None when the budget ran out.
  Result<std::optional<std::vector<TimelineAnchor>>> between(const resolver::walker::LoggedCommit& k,
                                                             const types::Vrel* before, const types::Vrel& now) {
    std::vector<TimelineAnchor> out;
    std::unordered_map<std::string, const types::Anchor*> earlier;  // the first anchor of each address
    if (before)
      for (const auto& [id, anchor] : before->anchors) earlier.try_emplace(anchor_address(anchor), &anchor);
    std::unordered_set<std::string> present;
    std::size_t seen = 0;
    for (const auto& [id, anchor] : now.anchors) {
      if (++seen % kClockEvery == 0 && budget_.spent()) return std::optional<std::vector<TimelineAnchor>>();
      std::string address = anchor_address(anchor);
      present.insert(address);
      const auto was = earlier.find(address);
      if (was != earlier.end() && left_alone(k, anchor.path)) continue;
      const auto blob = TRY(blob_at(k.tree, anchor.path));
      if (was == earlier.end()) {
        out.push_back({anchor_content(text(blob), anchor.extent).body, std::move(address), AnchorEvent::Added});
        continue;
      }
      const auto old = k.parent_tree ? TRY(blob_at(*k.parent_tree, anchor.path)) : std::nullopt;
      if (old == blob) continue;  // same path and range in the same file
      AnchorContent content = anchor_content(text(blob), anchor.extent);
      if (content != anchor_content(text(old), was->second->extent))
        out.push_back({std::move(content.body), std::move(address), AnchorEvent::Modified});
    }
    if (before)
      for (const auto& [id, anchor] : before->anchors) {
        std::string address = anchor_address(anchor);
        if (!present.count(address)) out.push_back({Absent{}, std::move(address), AnchorEvent::Removed});
      }
    return std::optional<std::vector<TimelineAnchor>>(std::move(out));
  }

 private:
  static constexpr std::size_t kClockEvery = 4096;
  static constexpr std::size_t kTextBytes = 256 << 20;

  // Whether the commit's filter proves that it did not change the file
  // against its first parent.
  bool left_alone(const resolver::walker::LoggedCommit& k, const std::string& path) {
    if (!filters_ || !k.graph_position) return false;
    auto keys = keys_.find(path);
    if (keys == keys_.end()) keys = keys_.emplace(path, resolver::bloom::path_keys(path)).first;
    return !filters_->maybe_contains(*k.graph_position, keys->second);
  }

  // A blob's stored text, read once while it is among those in memory (a
  // vrel with many anchors in one file reads and splits that file once).
  const StoredText* text(const std::optional<std::string>& blob) {
    if (!blob) return nullptr;
    if (auto hit = texts_.find(*blob); hit != texts_.end()) return &hit->second;
    auto bytes = git::blob_data(repo_, *blob);
    StoredText read = bytes ? StoredText::of(std::move(*bytes)) : StoredText{};
    if (texts_bytes_ + read.bytes.size() > kTextBytes) texts_.clear(), texts_bytes_ = 0;
    texts_bytes_ += read.bytes.size();
    return &texts_.emplace(*blob, std::move(read)).first->second;
  }

  // The blob at the path in the tree (none for a path without an entry),
  // whatever the entry's mode: a directory or submodule there reads as
  // content that cannot be had.
  Result<std::optional<std::string>> blob_at(const git::RawOid& tree, const std::string& path) {
    auto prepared = paths_.find(path);
    if (prepared == paths_.end()) prepared = paths_.emplace(path, trees_.prepare(path)).first;
    auto entry = TRY(trees_.entry(tree, prepared->second));
    if (!entry) return std::optional<std::string>();
    return std::optional<std::string>(git::to_hex(entry->id));
  }

  const git::Repository& repo_;
  const resolver::walker::Budget& budget_;
  resolver::walker::TreePaths& trees_;
  std::shared_ptr<const resolver::bloom::CommitGraphBloom> filters_;
  std::unordered_map<std::string, resolver::walker::TreePaths::Path> paths_;
  std::unordered_map<std::string, resolver::bloom::PathKeys> keys_;
  std::unordered_map<std::string, StoredText> texts_;
  std::size_t texts_bytes_ = 0;
};

std::set<std::string> addresses_of(const std::optional<types::Vrel>& vrel) {
  std::set<std::string> out;
  if (vrel)
    for (const auto& [id, anchor] : vrel->anchors) out.insert(anchor_address(anchor));
  return out;
}

}  // namespace

std::string anchor_address(const types::Anchor& anchor) { return commit::addr_from_extent(anchor.path, anchor.extent); }

StoredText StoredText::of(std::string bytes) {
  StoredText text;
  text.readable = true;
  text.utf8 = !git::utf8_error(bytes);
  for (std::size_t at = 0; at < bytes.size();) {
    text.starts.push_back(at);
    const std::size_t nl = bytes.find('\n', at);
    at = nl == std::string::npos ? bytes.size() : nl + 1;
  }
  text.bytes = std::move(bytes);
  return text;
}

AnchorContent anchor_content(const StoredText* text, const types::AnchorExtent& extent) {
  if (!text) return {Placeholder{kFileAbsent}, {}};
  const auto* range = std::get_if<types::LineRange>(&extent);
  if (!text->readable) return {Placeholder{range ? kFileAbsent : kNotText}, {}};
  if (!range) {
    if (!text->utf8) return {Placeholder{kNotText}, text->bytes};
    return {Text{text->bytes}, {}};  // the text is the bytes
  }
  auto stored = stored_lines(*text, range->start, range->end);
  if (!text->utf8) return {Placeholder{kNotText}, stored ? std::string(*stored) : std::string()};
  if (!stored) return {Placeholder{kPastEnd}, {}};
  // Shown as `select_lines` gives the lines: each ends with one line feed.
  return {Text{git::select_lines(*stored, 1, std::numeric_limits<std::uint32_t>::max()).value()},
          std::string(*stored)};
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
      if (!a::is_drifted(r)) continue;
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

Result<std::optional<HistoryReport>> build_report(const git::Repository& repo, const std::string& name,
                                                  const std::string& root,
                                                  const std::vector<resolver::walker::LoggedCommit>& commits,
                                                  resolver::walker::TreePaths& trees,
                                                  std::shared_ptr<const resolver::bloom::CommitGraphBloom> filters,
                                                  const resolver::walker::Budget& budget,
                                                  resolver::engine::EngineState::EarlyProbe probe) {
  HistoryReport report;
  report.vrel = name;
  // When the oldest commit's first parent has the vrel, what came before is
  // left out.
  report.scoped = !commits.empty() && commits.front().parent_blob.has_value();

  Events events(repo, budget, trees, filters);
  // A commit's vrel file is mostly its parent's or the last commit's: the
  // last two read serve again.
  using Shared = std::shared_ptr<const types::Vrel>;
  std::vector<std::pair<std::string, Shared>> recent;
  auto vrel_at = [&](const std::optional<std::string>& blob) -> Result<Shared> {
    if (!blob) return Shared();
    for (const auto& [id, vrel] : recent)
      if (id == *blob) return vrel;
    auto read = std::make_shared<const types::Vrel>(TRY(vrel::read::read_vrel_blob(repo, name, *blob)));
    if (recent.size() == 2) recent.erase(recent.begin());
    recent.emplace_back(*blob, read);
    return Shared(read);
  };
  const types::Vrel empty;
  // The commits and trees are read once each here too.
  std::optional<git::ObjectCachePause> pause(std::in_place);
  for (const auto& k : commits) {
    if (budget.spent()) return std::optional<HistoryReport>();
    const Shared before = k.first_parent ? TRY(vrel_at(k.parent_blob)) : Shared();
    const Shared now = TRY(vrel_at(k.blob));
    auto anchors = TRY(events.between(k, before.get(), now ? *now : empty));
    if (!anchors) return std::optional<HistoryReport>();
    const std::string why = now ? trimmed_why(now->why) : "";
    CommitSection section{k.commit, "", "", std::move(*anchors), std::nullopt};
    if (why != (before ? trimmed_why(before->why) : "")) section.why = why;
    if (!section.why && section.anchors.empty()) continue;
    auto meta = TRY(git::commit_meta(repo, k.commit));
    section.date = calendar_date(meta.date);
    section.summary = std::move(meta.summary);
    report.commits.push_back(std::move(section));
  }
  pause.reset();

  auto head = TRY(read_if_present(repo, name, "HEAD", root));
  auto worktree = TRY(read_if_present(repo, name, std::nullopt, root));
  resolver::engine::ResolveOptions options;  // all layers, the default threshold
  auto state = TRY(resolver::engine::EngineState::new_with_fuzzy_threshold(repo, options.examined,
                                                                           options.fuzzy_threshold, std::move(probe)));
  auto named =
      std::move(TRY(resolver::engine::resolve_named_vrels_with_state(repo, {name}, root, std::move(state), options, false))
                    .results);
  const a::VrelResolved* resolved = nullptr;
  for (const auto& [n, result] : named) {
    if (result.ok()) {
      resolved = &*result;
    } else if (!result.error().is(types::ErrorKind::VrelNotFound)) {
      return Err{result.error()};
    }
  }
  report.current = current_section(repo, head, worktree, resolved);
  return std::optional<HistoryReport>(std::move(report));
}

}  // namespace cli::history
