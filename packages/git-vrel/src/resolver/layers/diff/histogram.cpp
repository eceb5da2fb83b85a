#include "resolver/layers/diff/histogram.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "resolver/layers/diff/myers.hpp"

namespace resolver::layers::diff {

namespace {

// A line occurring more often than this on the old side of a region is not
// used as an anchor; when no common line is rarer, Myers takes the region.
constexpr std::uint32_t kMaxAnchorOccurrences = 64;

// A region of both sides: lines `line1 .. line1 + count1 - 1` of the old side
// and `line2 .. line2 + count2 - 1` of the new side, 1-based.
struct Region {
  std::uint32_t line1, count1, line2, count2;
  std::uint32_t end1() const { return line1 + count1 - 1; }
  std::uint32_t end2() const { return line2 + count2 - 1; }
};

// The common run chosen as a region's anchor (1-based, inclusive); begin1 = 0
// means none was found.
struct CommonRun {
  std::uint32_t begin1 = 0, end1 = 0, begin2 = 0, end2 = 0;
};

class HistogramDiff {
 public:
  HistogramDiff(const InternedLines& lines, ChangeMarks& marks)
      : a_(lines.old_tokens),
        b_(lines.new_tokens),
        marks_(marks),
        first_(lines.distinct, 0),
        count_(lines.distinct, 0),
        next_(lines.old_tokens.size() + 1, 0),
        distinct_(lines.distinct) {}

  void run() {
    std::vector<Region> pending;
    pending.push_back({1, static_cast<std::uint32_t>(a_.size()), 1, static_cast<std::uint32_t>(b_.size())});
    // Regions are independent of each other, so the order they are taken in
    // does not change the result.
    while (!pending.empty()) {
      const Region r = pending.back();
      pending.pop_back();
      diff_region(r, pending);
    }
  }

 private:
  std::uint32_t a(std::uint32_t line) const { return a_[line - 1]; }
  std::uint32_t b(std::uint32_t line) const { return b_[line - 1]; }

  void mark_old(std::uint32_t line, std::uint32_t count) {
    std::fill_n(marks_.old_changed.begin() + (line - 1), count, std::uint8_t{1});
  }
  void mark_new(std::uint32_t line, std::uint32_t count) {
    std::fill_n(marks_.new_changed.begin() + (line - 1), count, std::uint8_t{1});
  }

  // One step of the recursion: mark the region wholly, hand it to Myers, or
  // split it around its anchor run and queue both sides.
  void diff_region(const Region& r, std::vector<Region>& pending) {
    if (r.count1 == 0 && r.count2 == 0) return;
    if (r.count1 == 0) {
      mark_new(r.line2, r.count2);
      return;
    }
    if (r.count2 == 0) {
      mark_old(r.line1, r.count1);
      return;
    }
    CommonRun run;
    if (find_common_run(r, run)) {
      diff_region_with_myers(r);
      return;
    }
    if (run.begin1 == 0) {
      mark_old(r.line1, r.count1);
      mark_new(r.line2, r.count2);
      return;
    }
    pending.push_back({run.end1 + 1, r.end1() - run.end1, run.end2 + 1, r.end2() - run.end2});
    pending.push_back({r.line1, run.begin1 - r.line1, r.line2, run.begin2 - r.line2});
  }

  void diff_region_with_myers(const Region& r) {
    std::span<const Token> a(a_.data() + (r.line1 - 1), r.count1);
    std::span<const Token> b(b_.data() + (r.line2 - 1), r.count2);
    if (!myers_) myers_.emplace(distinct_);
    myers_->run(a, b, marks_.old_changed.data() + (r.line1 - 1), marks_.new_changed.data() + (r.line2 - 1),
               /*minimal=*/false);
  }

  // Indexes the old side of the region: per line text, its first line, its
  // number of occurrences, and a chain through its later occurrences.
  void index_old_side(const Region& r) {
    for (std::uint32_t ptr = r.end1(); ptr >= r.line1; --ptr) {
      const Token t = a(ptr);
      if (count_[t] != 0) {
        next_[ptr] = first_[t];
        ++count_[t];
      } else {
        next_[ptr] = 0;
        count_[t] = 1;
      }
      first_[t] = ptr;
    }
  }

  void clear_old_side_index(const Region& r) {
    for (std::uint32_t ptr = r.line1; ptr <= r.end1(); ++ptr) count_[a(ptr)] = 0;
  }

  // Chooses the region's anchor run into `best`. Returns true when the region
  // must go to Myers: it has common lines, but all of them are too frequent.
  bool find_common_run(const Region& r, CommonRun& best) {
    index_old_side(r);
    lowest_count_ = kMaxAnchorOccurrences + 1;
    has_common_ = false;
    for (std::uint32_t b_ptr = r.line2; b_ptr <= r.end2();) b_ptr = try_common_runs_at(r, best, b_ptr);
    clear_old_side_index(r);
    return has_common_ && lowest_count_ > kMaxAnchorOccurrences;
  }

  // Tries every occurrence on the old side of new line `b_ptr` as the seed of
  // a common run, extends each both ways and keeps the best: longer wins, and
  // so does one whose rarest line occurs less often. Returns the next new line
  // to try (past the end of the runs found here).
  std::uint32_t try_common_runs_at(const Region& r, CommonRun& best, std::uint32_t b_ptr) {
    std::uint32_t b_next = b_ptr + 1;
    const Token t = b(b_ptr);
    const std::uint32_t count = count_[t];
    if (count == 0) return b_next;
    has_common_ = true;
    if (count > lowest_count_) return b_next;

    std::uint32_t as = first_[t];
    for (;;) {
      std::uint32_t bs = b_ptr;
      std::uint32_t ae = as;
      std::uint32_t be = bs;
      std::uint32_t rc = count;
      const std::uint32_t np = next_[as];
      while (r.line1 < as && r.line2 < bs && a(as - 1) == b(bs - 1)) {
        --as;
        --bs;
        if (rc > 1) rc = std::min(rc, count_[a(as)]);
      }
      while (ae < r.end1() && be < r.end2() && a(ae + 1) == b(be + 1)) {
        ++ae;
        ++be;
        if (rc > 1) rc = std::min(rc, count_[a(ae)]);
      }
      if (b_next <= be) b_next = be + 1;
      if (best.end1 - best.begin1 < ae - as || rc < lowest_count_) {
        best = {as, ae, bs, be};
        lowest_count_ = rc;
      }
      // The next occurrence that lies past this run.
      std::uint32_t next = np;
      while (next != 0 && next <= ae) next = next_[next];
      if (next == 0) break;
      as = next;
    }
    return b_next;
  }

  const std::vector<Token>& a_;
  const std::vector<Token>& b_;
  ChangeMarks& marks_;
  std::vector<std::uint32_t> first_;
  std::vector<std::uint32_t> count_;
  std::vector<std::uint32_t> next_;
  std::uint32_t distinct_;
  std::optional<MyersDiff> myers_;  // made on the first region that needs it
  std::uint32_t lowest_count_ = 0;
  bool has_common_ = false;
};

}  // namespace

void histogram_diff(const InternedLines& lines, ChangeMarks& marks) { HistogramDiff(lines, marks).run(); }

}  // namespace resolver::layers::diff
