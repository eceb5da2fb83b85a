#include "cli/stale_fix/conflict_split.hpp"

#include <algorithm>

#include "vrel_core/text.hpp"

namespace cli::stale_fix {

namespace {

enum class Marker { None, Start, Base, Separator, End };

// Markers are recognised by their first 7 characters, as the vrel file reader
// recognises them. A separator is a run of "=" exactly as long as the open
// block's start marker (7 outside a block), alone or followed by white space:
// Git and the merge driver write all three markers of a block with one length
// (`conflict-marker-size`), and "=======x" or a longer run is content.
Marker marker_of(std::string_view line, std::size_t separator_len) {
  if (line.size() < 7) return Marker::None;
  if (line.starts_with("<<<<<<<")) return Marker::Start;
  if (line.starts_with("|||||||")) return Marker::Base;
  if (line.starts_with(">>>>>>>")) return Marker::End;
  if (line.size() >= separator_len && line.find_first_not_of('=') >= separator_len) {
    std::string_view rest = line.substr(separator_len);
    if (rest.empty() || vrel_core::text::leading_space_len(rest) > 0) return Marker::Separator;
  }
  return Marker::None;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<ConflictSides> split_conflict_sides(std::string_view text) {
  enum class State { Outside, Ours, Base, Theirs } state = State::Outside;
  ConflictSides sides;
  std::size_t pending_blank = 0;
  bool saw_start = false;
  std::size_t marker_len = 7;  // of the open block's start marker
  auto flush_blank = [&] {
    sides.ours.insert(sides.ours.end(), pending_blank, std::string());
    sides.theirs.insert(sides.theirs.end(), pending_blank, std::string());
    pending_blank = 0;
  };
  for (std::string_view line : vrel_core::text::split_lines(text)) {
    switch (marker_of(line, state == State::Outside ? 7 : marker_len)) {
      case Marker::Start:
        marker_len = std::min(line.find_first_not_of('<'), line.size());
        // A blank line before a block is the end of the anchor section (the
        // block holds why text), so both sides keep it.
        if (state == State::Outside) flush_blank();
        state = State::Ours;
        saw_start = true;
        continue;
      case Marker::Base:
        state = State::Base;
        pending_blank = 0;
        continue;
      case Marker::Separator:
        state = State::Theirs;
        pending_blank = 0;
        continue;
      case Marker::End:
        state = State::Outside;
        pending_blank = 0;
        continue;
      case Marker::None:
        break;
    }
    switch (state) {
      case State::Ours:
        sides.ours.emplace_back(line);
        break;
      case State::Theirs:
        sides.theirs.emplace_back(line);
        break;
      case State::Base:
        break;
      case State::Outside:
        if (line.empty()) {
          ++pending_blank;
        } else {
          flush_blank();
          sides.ours.emplace_back(line);
          sides.theirs.emplace_back(line);
        }
        break;
    }
  }
  if (!saw_start) return std::nullopt;
  return sides;
}

bool looks_like_anchor_line(std::string_view line) {
  std::size_t space = line.rfind(' ');
  if (space == std::string_view::npos) return false;
  std::string_view hash = line.substr(space + 1);
  std::size_t word = 0;
  while (word < hash.size() && is_ascii_alnum(hash[word])) ++word;
  return word > 0 && word < hash.size() && hash[word] == ':' && hash.size() > word + 1;
}

void repair_separator(std::vector<std::string>& side) {
  std::size_t k = 0;
  while (k < side.size() && looks_like_anchor_line(side[k])) ++k;
  // A blank line already there is the separator; another would become the
  // first line of the why.
  if (k >= 1 && side.size() > k && !side[k].empty()) side.insert(side.begin() + static_cast<std::ptrdiff_t>(k), "");
}

std::string join_side(const std::vector<std::string>& side) {
  std::string out;
  for (std::size_t i = 0; i < side.size(); ++i) {
    if (i) out += '\n';
    out += side[i];
  }
  return out;
}

}  // namespace cli::stale_fix
