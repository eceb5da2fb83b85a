// The split of a conflicted vrel file into its two sides (`stale --fix`).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "cli/stale_fix/conflict_split.hpp"
#include "vrel_core/text.hpp"

namespace sf = cli::stale_fix;

namespace {

// Tests the conflict splitter in two passes over the same input. The first treats the bytes as a
// file and checks properties that hold for arbitrary text. The second uses them as a source of
// choices to build a document together with the two sides it should yield, then requires an exact
// match. The helpers below keep generated content from being mistaken for markers, without which
// the expected sides would be wrong.
bool is_subsequence(const std::vector<std::string>& side, const std::vector<std::string_view>& lines) {
  std::size_t j = 0;
  for (const auto& s : side) {
    while (j < lines.size() && lines[j] != s) ++j;
    if (j == lines.size()) return false;
    ++j;
  }
  return true;
}

// A line of generated content: never blank and never a marker.
std::string content_line(FuzzedDataProvider& in) {
  std::string line = in.ConsumeRandomLengthString(12);
  std::string clean;
  // Dropping line breaks keeps this a single line, and dropping marker characters together with
  // the leading "x" keeps it from being blank or opening a marker.
  for (char c : line)
    if (c != '\n' && c != '\r' && c != '<' && c != '=' && c != '|' && c != '>') clean.push_back(c);
  return "x" + clean;
}

std::vector<std::string> content_lines(FuzzedDataProvider& in) {
  std::vector<std::string> out(in.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (auto& l : out) l = content_line(in);
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines = vrel_core::text::split_lines(text);
  bool has_start = false;
  for (auto l : lines) has_start = has_start || l.starts_with("<<<<<<<");
  // Any bytes: the sides exist exactly when a block starts, and each keeps
  // input lines in input order.
  auto sides = sf::split_conflict_sides(text);
  FUZZ_CHECK(sides.has_value() == has_start);
  if (sides) {
    FUZZ_CHECK(is_subsequence(sides->ours, lines));
    FUZZ_CHECK(is_subsequence(sides->theirs, lines));
    for (auto* side : {&sides->ours, &sides->theirs}) {
      std::vector<std::string> repaired = *side;
      sf::repair_separator(repaired);
      // Repairing may add at most one line to a side.
      FUZZ_CHECK(repaired.size() <= side->size() + 1);
      (void)sf::join_side(repaired);
    }
  }

  // A generated conflict of either layout splits back into its two sides.
  FuzzedDataProvider in(data, size);
  // Once the input runs out, the provider returns the low end of each range, so even empty data
  // yields a valid conflict: one block with 7-character markers.
  std::size_t marker = in.ConsumeIntegralInRange<std::size_t>(7, 10);
  std::vector<std::string> ours, theirs, doc;
  std::size_t blocks = in.ConsumeIntegralInRange<std::size_t>(1, 3);
  for (std::size_t b = 0; b < blocks; ++b) {
    // Common lines go to both sides and the document. With common `xa`, ours `xb` and theirs `xc`,
    // the sides become `xa xb` and `xa xc`, while the document holds `xb` and `xc` between
    // markers.
    auto common = content_lines(in), o = content_lines(in), base = content_lines(in), t = content_lines(in);
    append(ours, common), append(theirs, common), append(doc, common);
    append(ours, o), append(theirs, t);
    doc.push_back(std::string(marker, '<') + " ours");
    append(doc, o);
    // The base section is optional, and its lines go into the document alone: neither side may
    // contain them.
    if (in.ConsumeBool()) {
      doc.push_back(std::string(marker, '|') + " base");
      append(doc, base);
    }
    doc.push_back(std::string(marker, '='));
    append(doc, t);
    doc.push_back(std::string(marker, '>') + " theirs");
  }
  auto tail = content_lines(in);
  append(ours, tail), append(theirs, tail), append(doc, tail);
  // The text is tried with and without an extra final newline, which must not change either side.
  std::string joined = sf::join_side(doc) + (in.ConsumeBool() ? "\n" : "");
  auto split = sf::split_conflict_sides(joined);
  FUZZ_CHECK(split && split->ours == ours && split->theirs == theirs);
  return 0;
}
