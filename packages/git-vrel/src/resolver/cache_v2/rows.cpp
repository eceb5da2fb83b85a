/*
 * Rebuilds vrel results from stored anchor rows: each decoded payload joins the group of its vrel,
 * and the groups are moved out once the statement has no more rows.
 */
#include "resolver/cache_v2/rows.hpp"

namespace resolver::cache_v2::rows {

void RowGroups::add(dto::RowPayload row) {
  // The position in the key keeps two stored vrels of one name apart: (0, \"a\") and (1, \"a\")
  // are separate groups.
  auto [it, fresh] = groups_.try_emplace({row.vrel_order, row.vrel_name});
  VrelResolved& v = it->second;
  if (fresh) {
    v.name = row.vrel_name;
    v.why = std::move(row.vrel_message);
    v.follow_moves = row.follow_moves;
  }
  v.anchors.push_back(std::move(row.anchor));
}

std::vector<VrelResolved> RowGroups::take() && {
  std::vector<VrelResolved> out;
  out.reserve(groups_.size());
  for (auto& [key, v] : groups_) out.push_back(std::move(v));
  return out;
}

Result<std::optional<std::vector<VrelResolved>>> read_row_groups(sqlite::Statement& stmt, std::string_view query_step,
                                                                std::string_view row_step) {
  RowGroups groups;
  for (bool first = true;; first = false) {
    const bool more = TRY(sqlite::checked(first ? query_step : row_step, stmt.step()));
    if (!more) break;
    auto row = dto::decode_row(stmt.column_bytes(0));
    // One unreadable row discards the groups built so far, so a caller never gets a partial list.
    if (!row) return std::optional<std::vector<VrelResolved>>();
    groups.add(std::move(*row));
  }
  return std::optional(std::move(groups).take());
}

}  // namespace resolver::cache_v2::rows
