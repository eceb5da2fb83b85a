#pragma once
// Reading stored anchor rows back into vrel results, shared by the committed
// baseline and the dirty overlays: rows are grouped by (position in the
// stored list, vrel name), each group in the order its rows were stored.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resolver/cache_v2/dto.hpp"
#include "resolver/cache_v2/sqlite.hpp"
#include "types/error.hpp"

namespace resolver::cache_v2::rows {

using engine::anchor::VrelResolved;

class RowGroups {
 public:
  // The first row of a group gives the vrel's name, why and follow-moves
  // setting; every row appends its anchor.
  void add(dto::RowPayload row);
  // The groups ordered by position, then by name (bytewise).
  std::vector<VrelResolved> take() &&;

 private:
  std::map<std::pair<std::uint32_t, std::string>, VrelResolved> groups_;
};

// Steps a bound statement whose first column is a row payload and groups the
// rows. None (a miss) when a payload does not decode. The first step fails
// with `query_step` in its message, later ones with `row_step`.
Result<std::optional<std::vector<VrelResolved>>> read_row_groups(sqlite::Statement& stmt, std::string_view query_step,
                                                                std::string_view row_step);

}  // namespace resolver::cache_v2::rows
