/*
 * Merges runs of records by their positions in the list: these are sorted per path, one scan grows
 * or closes a single run at a time, and the outcome is noted in `replacement` and `removed`. The
 * list itself stays unchanged until all paths are done, which keeps the positions valid, and is
 * then rebuilt in its old order.
 */
#include "cli/stale_fix/coalesce.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace cli::stale_fix {

using vrel_core::vrel_file::AnchorRecord;

namespace {

struct Run {
  std::vector<std::size_t> members;  // positions in the record list
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string hash;  // of the union, once the run has two members
};

// Without the cap the last line number would wrap to 0, and a range starting there would look
// separate from the run it overlaps.
std::uint32_t saturating_next(std::uint32_t line) {
  return line == std::numeric_limits<std::uint32_t>::max() ? line : line + 1;
}

}  // namespace

std::vector<AnchorRecord> coalesce_line_ranges(std::vector<AnchorRecord>& records, const MergeCandidates& candidates,
                                               const RangeHasher& hash, const std::vector<bool>& pinned) {
  // Line-range records by path (byte order), each path's in (start, end) order.
  std::map<std::string, std::vector<std::size_t>> by_path;
  // Whole-file records, with 0 for both lines, are left out here, so they do not end a run either.
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].start_line != 0 || records[i].end_line != 0) by_path[records[i].path].push_back(i);

  std::vector<std::optional<AnchorRecord>> replacement(records.size());
  std::vector<bool> removed(records.size(), false);
  std::vector<AnchorRecord> merged;

  for (auto& entry : by_path) {
    // Named, not bound: clang 14 cannot capture a structured binding.
    const auto& path = entry.first;
    auto& members = entry.second;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(records[a].start_line, records[a].end_line) <
             std::tie(records[b].start_line, records[b].end_line);
    });
    std::optional<Run> run;
    auto close = [&] {
      if (run && run->members.size() >= 2) {
        std::size_t first = *std::min_element(run->members.begin(), run->members.end());
        for (std::size_t m : run->members) removed[m] = m != first;
        replacement[first] = AnchorRecord{path, "rk64", run->hash, run->start, run->end};
        merged.push_back(*replacement[first]);
      }
      run.reset();
    };
    auto open = [&](std::size_t i) { run = Run{{i}, records[i].start_line, records[i].end_line, {}}; };

    for (std::size_t i : members) {
      const AnchorRecord& r = records[i];
      // `pinned` may be shorter than the list; records beyond its end count as not pinned.
      if ((i < pinned.size() && pinned[i]) || !candidates.count(Position{r.path, r.start_line, r.end_line})) {
        close();
        continue;
      }
      if (!run) {
        open(i);
        continue;
      }
      if (r.start_line > saturating_next(run->end)) {
        close();
        open(i);
        continue;
      }
      // A range may lie inside the run: L2-L3 after L1-L8 must leave the end at 8.
      std::uint32_t new_end = std::max(run->end, r.end_line);
      // The run changes only once the grown union has a hash, so a failure leaves its last good
      // state to be closed.
      if (auto h = hash(path, run->start, new_end)) {
        run->members.push_back(i);
        run->end = new_end;
        run->hash = std::move(*h);
      } else {
        close();
        open(i);
      }
    }
    close();
  }

  if (merged.empty()) return merged;
  std::vector<AnchorRecord> rebuilt;
  rebuilt.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (removed[i]) continue;
    rebuilt.push_back(replacement[i] ? std::move(*replacement[i]) : std::move(records[i]));
  }
  records = std::move(rebuilt);
  return merged;
}

}  // namespace cli::stale_fix
