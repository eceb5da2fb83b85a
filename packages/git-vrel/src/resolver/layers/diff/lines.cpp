#include "resolver/layers/diff/lines.hpp"

#include <cstring>

#include "vrel_core/open_table.hpp"

namespace resolver::layers::diff {

std::vector<std::string_view> split_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* next = nl ? static_cast<const char*>(nl) + 1 : end;
    lines.emplace_back(p, static_cast<std::size_t>(next - p));
    p = next;
  }
  return lines;
}

namespace {

// A fast 64-bit hash of a line: eight bytes at a time, mixed by multiplication.
std::uint64_t hash_line(std::string_view s) {
  constexpr std::uint64_t k = 0x9e3779b97f4a7c15ULL;
  std::uint64_t h = s.size() * k;
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * k;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = (h ^ w) * k;
    h ^= h >> 29;
  }
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 32);
}

// Open-addressing table from line text to token; the lines themselves are kept
// by the caller, the table holds only their hashes and tokens.
class LineTable {
 public:
  // Room for `expected` distinct lines: the table never grows.
  explicit LineTable(std::size_t expected) : slots_(vrel_core::open_table::size_for(expected)) {}

  Token intern(std::string_view line) {
    const std::uint64_t h = hash_line(line);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    Slot& slot = slots_[vrel_core::open_table::probe(
        slots_, h, [](const Slot& s) { return s.token != kEmpty; },
        [&](const Slot& s) { return s.tag == tag && texts_[s.token] == line; })];
    if (slot.token == kEmpty) {
      slot.tag = tag;
      slot.token = static_cast<Token>(texts_.size());
      texts_.push_back(line);
    }
    return slot.token;
  }

  std::uint32_t distinct() const { return static_cast<std::uint32_t>(texts_.size()); }

 private:
  static constexpr Token kEmpty = ~Token{0};
  // Eight bytes a slot keeps the table small enough to stay in cache.
  struct Slot {
    std::uint32_t tag = 0;  // high half of the line's hash
    Token token = kEmpty;
  };
  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
};

}  // namespace

InternedLines intern_lines(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines) {
  LineTable table(old_lines.size() + new_lines.size());
  InternedLines out;
  out.old_tokens.reserve(old_lines.size());
  out.new_tokens.reserve(new_lines.size());
  for (std::string_view line : old_lines) out.old_tokens.push_back(table.intern(line));
  for (std::string_view line : new_lines) out.new_tokens.push_back(table.intern(line));
  out.distinct = table.distinct();
  return out;
}

}  // namespace resolver::layers::diff
