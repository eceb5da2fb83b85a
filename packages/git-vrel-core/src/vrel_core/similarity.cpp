#include "vrel_core/similarity.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vrel_core/open_table.hpp"
#include "vrel_core/text.hpp"
#include "vrel_core/utf8.hpp"

namespace vrel_core::similarity {
namespace {

// True when the line has no white space but single ASCII spaces between
// other characters: the common case, which needs no copy.
bool already_normal(std::string_view line) {
  bool prev_space = true;  // a leading space is not normal
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;  // might be wide white space: take the slow path
    if (c >= '\t' && c <= '\r') return false;
    const bool space = c == ' ';
    if (space && prev_space) return false;
    prev_space = space;
  }
  return line.empty() || !prev_space;
}

// Appends the line's pieces between white-space runs, joined by one space.
void append_normalised(std::string& out, std::string_view line) {
  bool first = true;
  while (!line.empty()) {
    if (std::size_t n = text::leading_space_len(line)) {
      line.remove_prefix(n);
      continue;
    }
    std::size_t i = 0;
    while (i < line.size() && text::leading_space_len(line.substr(i)) == 0) ++i;
    if (!first) out.push_back(' ');
    out.append(line.substr(0, i));
    first = false;
    line.remove_prefix(i);
  }
}

// Counts of each distinct normalised line on both sides, in one open-
// addressing table (no allocation per line).
class LineCounts {
 public:
  explicit LineCounts(std::size_t lines) : slots_(open_table::size_for(lines)) {}

  void add(std::string_view line, bool side_b) {
    const std::uint64_t h = std::hash<std::string_view>{}(line);
    const std::size_t i = open_table::probe(
        slots_, static_cast<std::size_t>(h ^ (h >> 29)), [](const Slot& s) { return s.used; },
        [&](const Slot& s) { return s.hash == h && s.line == line; });
    Slot& s = slots_[i];
    if (!s.used) {
      s = {h, line, 0, 0, true};
      used_.push_back(i);
    }
    ++(side_b ? s.b : s.a);
  }

  double jaccard() const {
    std::uint64_t inter = 0, uni = 0;
    for (std::size_t i : used_) {
      inter += std::min(slots_[i].a, slots_[i].b);
      uni += std::max(slots_[i].a, slots_[i].b);
    }
    return uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni);
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::string_view line;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    bool used = false;
  };
  std::vector<Slot> slots_;
  std::vector<std::size_t> used_;
};

}  // namespace

double jaccard_similarity(std::string_view a, std::string_view b) {
  // Steps 1-2: decode (only when needed) and split into lines.
  std::string decoded_a, decoded_b;
  if (!utf8::is_valid(a)) {
    utf8::append_lossy(decoded_a, a);
    a = decoded_a;
  }
  if (!utf8::is_valid(b)) {
    utf8::append_lossy(decoded_b, b);
    b = decoded_b;
  }
  const auto lines_a = text::split_lines(a);
  const auto lines_b = text::split_lines(b);
  // Step 3: normal lines are used in place; the others are rewritten into
  // one buffer reserved up front, so views into it stay valid.
  std::string normalised;
  normalised.reserve(a.size() + b.size());
  // Steps 4-5: count per side, then sum the smaller and larger counts.
  LineCounts counts(lines_a.size() + lines_b.size());
  auto count_side = [&](const std::vector<std::string_view>& lines, bool side_b) {
    for (std::string_view line : lines) {
      if (already_normal(line)) {
        counts.add(line, side_b);
        continue;
      }
      const std::size_t from = normalised.size();
      append_normalised(normalised, line);
      counts.add(std::string_view(normalised).substr(from), side_b);
    }
  };
  count_side(lines_a, false);
  count_side(lines_b, true);
  return counts.jaccard();
}

WindowSimilarity::WindowSimilarity(const std::vector<std::string_view>& needle) {
  std::string scratch;
  for (std::string_view line : needle) {
    ++needle_lines_;
    if (!already_normal(line)) {
      scratch.clear();
      append_normalised(scratch, line);
      line = scratch;
    }
    auto it = ids_.find(line);
    if (it == ids_.end()) {
      keys_.emplace_back(line);
      it = ids_.emplace(keys_.back(), static_cast<std::uint32_t>(needle_counts_.size())).first;
      needle_counts_.push_back(0);
    }
    ++needle_counts_[it->second];
  }
}

std::int64_t WindowSimilarity::id_of(std::string_view line, std::string& scratch) const {
  if (!already_normal(line)) {
    scratch.clear();
    append_normalised(scratch, line);
    line = scratch;
  }
  auto it = ids_.find(line);
  return it == ids_.end() ? -1 : static_cast<std::int64_t>(it->second);
}

std::vector<double> WindowSimilarity::scan(const std::vector<std::string_view>& lines, std::uint32_t height) const {
  std::vector<double> out;
  if (height == 0 || lines.size() < height) return out;
  // Intersection = sum of min(needle count, window count); union = both
  // sizes less the intersection.
  std::string scratch;
  std::vector<std::int64_t> ids(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ids[i] = id_of(lines[i], scratch);
  std::vector<std::uint64_t> window(needle_counts_.size(), 0);
  std::uint64_t inter = 0;
  auto enter = [&](std::int64_t id) {
    if (id >= 0 && window[id]++ < needle_counts_[id]) ++inter;
  };
  auto leave = [&](std::int64_t id) {
    if (id >= 0 && --window[id] < needle_counts_[id]) --inter;
  };
  for (std::uint32_t i = 0; i < height; ++i) enter(ids[i]);
  out.reserve(lines.size() - height + 1);
  for (std::size_t first = 0;; ++first) {
    const std::uint64_t uni = needle_lines_ + height - inter;
    out.push_back(uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni));
    if (first + height >= lines.size()) break;
    leave(ids[first]);
    enter(ids[first + height]);
  }
  return out;
}

}  // namespace vrel_core::similarity
