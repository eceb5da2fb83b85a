#include "resolver/layers/diff/change_runs.hpp"

namespace resolver::layers::diff {

namespace {

// A run [b0, b1) of old lines and [a0, a1) of new lines, 0-based.
Hunk hunk_of_run(std::size_t b0, std::size_t b1, std::size_t a0, std::size_t a1) {
  Hunk h;
  h.old_start = static_cast<std::uint32_t>(b1 > b0 ? b0 + 1 : b0);
  h.old_len = static_cast<std::uint32_t>(b1 - b0);
  h.new_start = static_cast<std::uint32_t>(a1 > a0 ? a0 + 1 : a0);
  h.new_len = static_cast<std::uint32_t>(a1 - a0);
  return h;
}

}  // namespace

std::vector<Hunk> hunks_from_marks(const ChangeMarks& marks) {
  std::vector<Hunk> hunks;
  const auto& oc = marks.old_changed;
  const auto& nc = marks.new_changed;
  const std::size_t n_old = oc.size();
  const std::size_t n_new = nc.size();
  std::size_t i = 0;
  std::size_t j = 0;
  // Unchanged lines pair up one to one, so both sides advance together over
  // them; a run ends where both sides reach an unchanged line (or their end).
  while (i < n_old || j < n_new) {
    const bool old_here = i < n_old && oc[i];
    const bool new_here = j < n_new && nc[j];
    if (!old_here && !new_here) {
      ++i;
      ++j;
      continue;
    }
    const std::size_t b0 = i;
    const std::size_t a0 = j;
    while (i < n_old && oc[i]) ++i;
    while (j < n_new && nc[j]) ++j;
    hunks.push_back(hunk_of_run(b0, i, a0, j));
  }
  return hunks;
}

}  // namespace resolver::layers::diff
