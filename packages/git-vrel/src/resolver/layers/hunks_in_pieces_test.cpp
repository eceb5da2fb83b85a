#include "resolver/layers/hunks_in_pieces.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "resolver/layers/diff/lines.hpp"
#include "resolver/layers/hunks.hpp"

namespace resolver::layers {
namespace {

// `bytes` handed over `piece` bytes at a time; counts the reads.
struct Pieces {
  std::string bytes;
  std::size_t piece = 3;
  int reads = 0;
  PieceReader reader() {
    return [this](const std::function<void(std::string_view)>& take) {
      ++reads;
      for (std::size_t at = 0; at < bytes.size(); at += piece) take(std::string_view(bytes).substr(at, piece));
      return true;
    };
  }
};

std::vector<Hunk> in_pieces(const std::string& old_bytes, const std::string& new_bytes, std::size_t piece) {
  Pieces p{new_bytes, piece};
  auto hunks = hunks_to_pieces(old_bytes, new_bytes.size(), p.reader());
  EXPECT_LE(p.reads, 2);
  return hunks.value_or(std::vector<Hunk>{{9999, 0, 0, 0}});
}

// The same diff taken over whole lines, naively: the equal lines at both
// ends matched, the histogram diff of the lines between.
std::vector<Hunk> trimmed_reference(const std::string& old_bytes, const std::string& new_bytes) {
  const auto a = diff::split_lines(old_bytes);
  const auto b = diff::split_lines(new_bytes);
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  std::size_t m = 0;
  while (k + m < a.size() && k + m < b.size() && a[a.size() - 1 - m] == b[b.size() - 1 - m]) ++m;
  auto bytes_of = [](const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += lines[i];
    return out;
  };
  auto hunks = histogram_hunks(bytes_of(a, k, a.size() - m), bytes_of(b, k, b.size() - m));
  for (Hunk& h : hunks) {
    h.old_start += static_cast<std::uint32_t>(k);
    h.new_start += static_cast<std::uint32_t>(k);
  }
  return hunks;
}

TEST(HunksToPieces, EditsAtEitherEndOrBetween) {
  struct Case {
    const char* old_bytes;
    const char* new_bytes;
    std::vector<Hunk> hunks;
  };
  const std::vector<Case> cases = {
      {"a\nb\nc\n", "a\nb\nc\n", {}},
      {"", "", {}},
      {"a\nb\n", "a\nb\nc\n", {{2, 0, 3, 1}}},     // appended
      {"a\nb\n", "x\na\nb\n", {{0, 0, 1, 1}}},     // put first
      {"a\nb\nc\n", "a\nc\n", {{2, 1, 1, 0}}},     // removed between
      {"a\nb\nc\n", "a\nB\nc\n", {{2, 1, 2, 1}}},  // changed between
      {"a\nb", "a\nb\n", {{2, 1, 2, 1}}},          // the last line gains its line feed
      {"a\nb\n", "a\nb", {{2, 1, 2, 1}}},          // and loses it
      {"ab", "abc", {{1, 1, 1, 1}}},
      {"", "a\nb\n", {{0, 0, 1, 2}}},
      {"a\nb\n", "", {{1, 2, 0, 0}}},
      // The common end "xb\n" starts mid-line in the new version.
      {"a\nxb\n", "a\nyxb\n", {{2, 1, 2, 1}}},
      // Repeated lines: the common ends never overlap.
      {"a\na\n", "a\na\na\n", {{2, 0, 3, 1}}},
      {"a\na\na\n", "a\n", {{2, 2, 1, 0}}},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1, 2, 5, 64}) {
      SCOPED_TRACE(std::string(c.old_bytes) + " -> " + c.new_bytes + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(in_pieces(c.old_bytes, c.new_bytes, piece), c.hunks);
    }
  }
}

TEST(HunksToPieces, AgreesWithTheDiffOfTheLinesBetweenTheCommonEnds) {
  std::mt19937 rng(29);
  const std::vector<std::string> lines = {"a\n", "b\n", "ab\n", "\n", "a", "b", "ba\n"};
  auto text = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += lines[rng() % lines.size()];
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string old_bytes = text(rng() % 8);
    std::string new_bytes = old_bytes;
    // A few edits of a few bytes each, anywhere.
    for (unsigned e = rng() % 3; e > 0; --e) {
      const std::size_t at = new_bytes.empty() ? 0 : rng() % (new_bytes.size() + 1);
      const std::size_t cut = std::min<std::size_t>(rng() % 4, new_bytes.size() - at);
      new_bytes.replace(at, cut, text(rng() % 2));
    }
    SCOPED_TRACE(old_bytes + " -> " + new_bytes);
    ASSERT_EQ(in_pieces(old_bytes, new_bytes, 1 + rng() % 4), trimmed_reference(old_bytes, new_bytes));
  }
}

TEST(HunksToPieces, ReadsThatFailOrChangeLengthGiveNone) {
  auto failing = [](const std::function<void(std::string_view)>& take) {
    take("a\n");
    return false;
  };
  EXPECT_FALSE(hunks_to_pieces("a\n", 2, failing));
  Pieces longer{"a\nb\n"};
  EXPECT_FALSE(hunks_to_pieces("a\n", 2, longer.reader()));
  EXPECT_FALSE(hunks_to_pieces("a\n", 6, longer.reader()));
}

TEST(HunksToPieces, LargeTextsTakeTheirHunksBetweenTheCommonEnds) {
  // A large text where the whole-text histogram would have to fall back on
  // Myers over every line: the common ends are matched first.
  std::string old_bytes;
  while (old_bytes.size() < kLargeContent) old_bytes += "line " + std::to_string(old_bytes.size() % 7) + "\n";
  const auto lines = static_cast<std::uint32_t>(std::count(old_bytes.begin(), old_bytes.end(), '\n'));
  EXPECT_EQ(compute_hunks_from_bytes(old_bytes, old_bytes + "more\n"), (std::vector<Hunk>{{lines, 0, lines + 1, 1}}));
  EXPECT_EQ(compute_hunks_from_bytes("more\n" + old_bytes, old_bytes), (std::vector<Hunk>{{1, 1, 0, 0}}));
}

}  // namespace
}  // namespace resolver::layers
