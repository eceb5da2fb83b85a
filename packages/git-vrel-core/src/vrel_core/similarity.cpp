#include "vrel_core/similarity.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "vrel_core/text.hpp"
#include "vrel_core/utf8.hpp"

namespace vrel_core::similarity {
namespace {

struct Counts {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};

// Normalised lines point into the text when the line already is normal, and
// into `arena` otherwise (a deque never moves what it holds).
class LineCounter {
 public:
  void count(std::string_view text, bool side_b) {
    std::string_view valid = text;
    if (!utf8::is_valid(text)) {
      std::string& decoded = arena_.emplace_back();
      utf8::append_lossy(decoded, text);
      valid = decoded;
    }
    for (std::string_view line : text::split_lines(valid)) {
      Counts& c = counts_[normalise(line)];
      ++(side_b ? c.b : c.a);
    }
  }

  double jaccard() const {
    std::uint64_t inter = 0, uni = 0;
    for (const auto& [line, c] : counts_) {
      inter += std::min(c.a, c.b);
      uni += std::max(c.a, c.b);
    }
    return uni == 0 ? 0.0 : static_cast<double>(inter) / static_cast<double>(uni);
  }

 private:
  // True when the line has no white space but single ASCII spaces between
  // other characters: the common case, which needs no copy.
  static bool already_normal(std::string_view line) {
    bool prev_space = true;  // a leading space is not normal
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80) return false;  // might be wide white space: take the slow path
      const bool space = c == ' ';
      if (space && prev_space) return false;
      if ((c >= '\t' && c <= '\r')) return false;
      prev_space = space;
    }
    return line.empty() || !prev_space;
  }

  std::string_view normalise(std::string_view line) {
    if (already_normal(line)) return line;
    std::string& out = arena_.emplace_back();
    while (!line.empty()) {
      if (std::size_t n = text::leading_space_len(line)) {
        line.remove_prefix(n);
        continue;
      }
      if (!out.empty()) out.push_back(' ');
      // Copy one piece: up to the next white-space character.
      std::size_t i = 0;
      while (i < line.size() && text::leading_space_len(line.substr(i)) == 0) ++i;
      out.append(line.substr(0, i));
      line.remove_prefix(i);
    }
    return out;
  }

  std::deque<std::string> arena_;
  std::unordered_map<std::string_view, Counts> counts_;
};

}  // namespace

double jaccard_similarity(std::string_view a, std::string_view b) {
  LineCounter counter;
  counter.count(a, false);
  counter.count(b, true);
  return counter.jaccard();
}

}  // namespace vrel_core::similarity
