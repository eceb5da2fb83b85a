#include "resolver/layers/diff/myers.hpp"

#include <algorithm>
#include <limits>

#include "resolver/layers/diff/change_runs.hpp"

namespace resolver::layers::diff {

namespace {

// Git's tuning of its Myers diff.
constexpr std::int64_t kMaxEqualLimit = 1024;   // cap on "occurs too often"
constexpr std::int64_t kScanWindow = 100;       // reach of the run scan around a frequent line
constexpr std::int64_t kKeepRunFactor = 4;      // frequent lines among unmatched ones go
constexpr std::int64_t kMaxCostMin = 256;       // least edit cost before giving up on a box
constexpr std::int64_t kHeuristicMinCost = 256; // least edit cost before taking a good snake
constexpr std::int64_t kSnakeCount = 20;        // length of a good snake
constexpr std::int64_t kHeuristicFactor = 4;
constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;

// Git's rough square root: the power of two with about half the bits of n.
std::int64_t rough_sqrt(std::int64_t n) {
  std::int64_t i = 1;
  for (; n > 0; n >>= 2) i <<= 1;
  return i;
}

// Line kinds before the search: no match on the other side, matched, or
// matched too often to be worth matching amid unmatched lines.
constexpr std::uint8_t kNoMatch = 0;
constexpr std::uint8_t kMatch = 1;
constexpr std::uint8_t kFrequent = 2;

// Whether frequent line `i` sits among unmatched lines, scanning both ways
// within [s, e] to the nearest matched line: it goes when the frequent lines of
// that stretch are few beside the unmatched ones.
bool frequent_line_goes(const std::vector<std::uint8_t>& kind, std::int64_t i, std::int64_t s, std::int64_t e) {
  if (i - s > kScanWindow) s = i - kScanWindow;
  if (e - i > kScanWindow) e = i + kScanWindow;
  std::int64_t unmatched_before = 0, frequent_before = 1;
  for (std::int64_t r = 1; i - r >= s; ++r) {
    if (kind[i - r] == kNoMatch) ++unmatched_before;
    else if (kind[i - r] == kFrequent) ++frequent_before;
    else break;
  }
  if (unmatched_before == 0) return false;
  std::int64_t unmatched_after = 0, frequent_after = 1;
  for (std::int64_t r = 1; i + r <= e; ++r) {
    if (kind[i + r] == kNoMatch) ++unmatched_after;
    else if (kind[i + r] == kFrequent) ++frequent_after;
    else break;
  }
  if (unmatched_after == 0) return false;
  const std::int64_t unmatched = unmatched_before + unmatched_after;
  const std::int64_t frequent = frequent_before + frequent_after;
  return frequent * kKeepRunFactor < frequent + unmatched;
}

// One side of the problem after the pre-pass: the kept lines and their places.
struct KeptLines {
  std::vector<Token> tokens;
  std::vector<std::uint32_t> index;
};

// Classifies lines [start, end] of `side` by how often they occur in the whole
// of the other side, marks the ones that leave the search as changed, and
// returns the rest.
KeptLines keep_matchable_lines(std::span<const Token> side, std::int64_t start, std::int64_t end,
                               const std::vector<std::uint32_t>& other_count, std::uint8_t* changed) {
  const std::int64_t limit = std::min(rough_sqrt(static_cast<std::int64_t>(side.size())), kMaxEqualLimit);
  std::vector<std::uint8_t> kind(side.size(), kMatch);
  for (std::int64_t i = start; i <= end; ++i) {
    const std::int64_t occurrences = other_count[side[i]];
    kind[i] = occurrences == 0 ? kNoMatch : occurrences >= limit ? kFrequent : kMatch;
  }
  KeptLines kept;
  for (std::int64_t i = start; i <= end; ++i) {
    if (kind[i] == kMatch || (kind[i] == kFrequent && !frequent_line_goes(kind, i, start, end))) {
      kept.tokens.push_back(side[i]);
      kept.index.push_back(static_cast<std::uint32_t>(i));
    } else {
      changed[i] = 1;
    }
  }
  return kept;
}

}  // namespace

void MyersDiff::run(std::span<const Token> a, std::span<const Token> b, std::uint8_t* a_changed,
                    std::uint8_t* b_changed, bool minimal) {
  // The common head and tail are unchanged.
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  const std::int64_t m = static_cast<std::int64_t>(b.size());
  std::int64_t head = 0;
  const std::int64_t shorter = std::min(n, m);
  while (head < shorter && a[head] == b[head]) ++head;
  std::int64_t tail = 0;
  while (tail < shorter - head && a[n - 1 - tail] == b[m - 1 - tail]) ++tail;

  for (Token t : a) ++count_a_[t];
  for (Token t : b) ++count_b_[t];
  const KeptLines ka = keep_matchable_lines(a, head, n - tail - 1, count_b_, a_changed);
  const KeptLines kb = keep_matchable_lines(b, head, m - tail - 1, count_a_, b_changed);
  for (Token t : a) count_a_[t] = 0;
  for (Token t : b) count_b_[t] = 0;

  std::vector<std::uint8_t> ka_marks(ka.tokens.size(), 0);
  std::vector<std::uint8_t> kb_marks(kb.tokens.size(), 0);
  compare(ka.tokens, kb.tokens, ka_marks.data(), kb_marks.data(), minimal);
  for (std::size_t i = 0; i < ka_marks.size(); ++i)
    if (ka_marks[i]) a_changed[ka.index[i]] = 1;
  for (std::size_t i = 0; i < kb_marks.size(); ++i)
    if (kb_marks[i]) b_changed[kb.index[i]] = 1;
}

// Divide and conquer over boxes of the edit graph; an explicit stack keeps the
// depth off the call stack.
void MyersDiff::compare(const std::vector<Token>& a, const std::vector<Token>& b, std::uint8_t* a_marks,
                        std::uint8_t* b_marks, bool minimal) {
  const std::int64_t n = static_cast<std::int64_t>(a.size());
  const std::int64_t m = static_cast<std::int64_t>(b.size());
  // Diagonals k = x - y run from -m to n; one more on each side is read as a
  // sentinel.
  diag_offset_ = m + 1;
  forward_.assign(static_cast<std::size_t>(n + m + 3), 0);
  backward_.assign(static_cast<std::size_t>(n + m + 3), 0);
  max_cost_ = std::max(rough_sqrt(n + m + 3), kMaxCostMin);

  std::vector<Box> stack;
  stack.push_back({0, n, 0, m, minimal});
  while (!stack.empty()) {
    Box box = stack.back();
    stack.pop_back();
    // Shrink the box by its common head and tail.
    while (box.off1 < box.lim1 && box.off2 < box.lim2 && a[box.off1] == b[box.off2]) {
      ++box.off1;
      ++box.off2;
    }
    while (box.off1 < box.lim1 && box.off2 < box.lim2 && a[box.lim1 - 1] == b[box.lim2 - 1]) {
      --box.lim1;
      --box.lim2;
    }
    if (box.off1 == box.lim1) {
      for (std::int64_t j = box.off2; j < box.lim2; ++j) b_marks[j] = 1;
      continue;
    }
    if (box.off2 == box.lim2) {
      for (std::int64_t i = box.off1; i < box.lim1; ++i) a_marks[i] = 1;
      continue;
    }
    const Split s = split(a, b, box);
    stack.push_back({s.i1, box.lim1, s.i2, box.lim2, s.min_hi});
    stack.push_back({box.off1, s.i1, box.off2, s.i2, s.min_lo});
  }
}

// Finds a point of an optimal path through the box (the middle snake) by
// running the forward and the backward search until their paths meet. Outside
// the minimal mode a costly box is split early, at a long snake or at the
// furthest point reached, as Git does.
MyersDiff::Split MyersDiff::split(const std::vector<Token>& a, const std::vector<Token>& b, const Box& box) {
  std::int64_t* kf = forward_.data() + diag_offset_;
  std::int64_t* kb = backward_.data() + diag_offset_;
  const std::int64_t off1 = box.off1, lim1 = box.lim1, off2 = box.off2, lim2 = box.lim2;
  const std::int64_t dmin = off1 - lim2;
  const std::int64_t dmax = lim1 - off2;
  const std::int64_t fmid = off1 - off2;
  const std::int64_t bmid = lim1 - lim2;
  const bool odd = ((fmid - bmid) & 1) != 0;
  std::int64_t fmin = fmid, fmax = fmid;
  std::int64_t bmin = bmid, bmax = bmid;

  kf[fmid] = off1;
  kb[bmid] = lim1;
  for (std::int64_t ec = 1;; ++ec) {
    bool got_snake = false;
    // Widen the forward diagonal range by one, or narrow it where it would
    // leave the box; the new outer diagonals start unreachable.
    if (fmin > dmin) kf[--fmin - 1] = -1;
    else ++fmin;
    if (fmax < dmax) kf[++fmax + 1] = -1;
    else --fmax;
    for (std::int64_t d = fmax; d >= fmin; d -= 2) {
      std::int64_t i1 = kf[d - 1] >= kf[d + 1] ? kf[d - 1] + 1 : kf[d + 1];
      const std::int64_t prev = i1;
      std::int64_t i2 = i1 - d;
      while (i1 < lim1 && i2 < lim2 && a[i1] == b[i2]) {
        ++i1;
        ++i2;
      }
      if (i1 - prev > kSnakeCount) got_snake = true;
      kf[d] = i1;
      if (odd && bmin <= d && d <= bmax && kb[d] <= i1) return {i1, i2, true, true};
    }

    if (bmin > dmin) kb[--bmin - 1] = kFar;
    else ++bmin;
    if (bmax < dmax) kb[++bmax + 1] = kFar;
    else --bmax;
    for (std::int64_t d = bmax; d >= bmin; d -= 2) {
      std::int64_t i1 = kb[d - 1] < kb[d + 1] ? kb[d - 1] : kb[d + 1] - 1;
      const std::int64_t prev = i1;
      std::int64_t i2 = i1 - d;
      while (i1 > off1 && i2 > off2 && a[i1 - 1] == b[i2 - 1]) {
        --i1;
        --i2;
      }
      if (prev - i1 > kSnakeCount) got_snake = true;
      kb[d] = i1;
      if (!odd && fmin <= d && d <= fmax && i1 <= kf[d]) return {i1, i2, true, true};
    }

    if (box.minimal) continue;

    // A costly box with a long snake: take the diagonal that got furthest
    // from the corner (less its distance from the middle diagonal), when it
    // ends in a snake of full length.
    if (got_snake && ec > kHeuristicMinCost) {
      std::int64_t best = 0;
      Split found{0, 0, true, false};
      for (std::int64_t d = fmax; d >= fmin; d -= 2) {
        const std::int64_t dd = d > fmid ? d - fmid : fmid - d;
        const std::int64_t i1 = kf[d];
        const std::int64_t i2 = i1 - d;
        const std::int64_t v = (i1 - off1) + (i2 - off2) - dd;
        if (v > kHeuristicFactor * ec && v > best && off1 + kSnakeCount <= i1 && i1 < lim1 &&
            off2 + kSnakeCount <= i2 && i2 < lim2) {
          for (std::int64_t k = 1; a[i1 - k] == b[i2 - k]; ++k) {
            if (k == kSnakeCount) {
              best = v;
              found.i1 = i1;
              found.i2 = i2;
              break;
            }
          }
        }
      }
      if (best > 0) return found;

      best = 0;
      found = {0, 0, false, true};
      for (std::int64_t d = bmax; d >= bmin; d -= 2) {
        const std::int64_t dd = d > bmid ? d - bmid : bmid - d;
        const std::int64_t i1 = kb[d];
        const std::int64_t i2 = i1 - d;
        const std::int64_t v = (lim1 - i1) + (lim2 - i2) - dd;
        if (v > kHeuristicFactor * ec && v > best && off1 < i1 && i1 <= lim1 - kSnakeCount && off2 < i2 &&
            i2 <= lim2 - kSnakeCount) {
          for (std::int64_t k = 0; a[i1 + k] == b[i2 + k]; ++k) {
            if (k == kSnakeCount - 1) {
              best = v;
              found.i1 = i1;
              found.i2 = i2;
              break;
            }
          }
        }
      }
      if (best > 0) return found;
    }

    // Too costly: split at the furthest point either search reached.
    if (ec >= max_cost_) {
      std::int64_t fbest = -1, fbest1 = -1;
      for (std::int64_t d = fmax; d >= fmin; d -= 2) {
        std::int64_t i1 = std::min(kf[d], lim1);
        std::int64_t i2 = i1 - d;
        if (lim2 < i2) {
          i1 = lim2 + d;
          i2 = lim2;
        }
        if (fbest < i1 + i2) {
          fbest = i1 + i2;
          fbest1 = i1;
        }
      }
      std::int64_t bbest = kFar, bbest1 = kFar;
      for (std::int64_t d = bmax; d >= bmin; d -= 2) {
        std::int64_t i1 = std::max(off1, kb[d]);
        std::int64_t i2 = i1 - d;
        if (i2 < off2) {
          i1 = off2 + d;
          i2 = off2;
        }
        if (i1 + i2 < bbest) {
          bbest = i1 + i2;
          bbest1 = i1;
        }
      }
      if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) return {fbest1, fbest - fbest1, true, false};
      return {bbest1, bbest - bbest1, false, true};
    }
  }
}

}  // namespace resolver::layers::diff

namespace resolver::layers {

std::vector<Hunk> compute_myers_hunks_from_lines(std::span<const std::string_view> old_lines,
                                                 std::span<const std::string_view> new_lines) {
  const diff::InternedLines lines = diff::intern_lines(old_lines, new_lines);
  diff::ChangeMarks marks(lines.old_tokens.size(), lines.new_tokens.size());
  diff::MyersDiff(lines.distinct).run(lines.old_tokens, lines.new_tokens, marks.old_changed.data(),
                                      marks.new_changed.data(), /*minimal=*/true);
  return diff::hunks_from_marks(marks);
}

std::vector<Hunk> compute_myers_hunks_from_bytes(std::string_view old_bytes, std::string_view new_bytes) {
  const auto old_lines = diff::split_lines(old_bytes);
  const auto new_lines = diff::split_lines(new_bytes);
  return compute_myers_hunks_from_lines(old_lines, new_lines);
}

}  // namespace resolver::layers
