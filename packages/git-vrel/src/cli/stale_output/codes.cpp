/*
 * Supplies the shared codes, addresses and percentages of the stale formats. Statuses and reasons
 * are looked up by variant index in constant tables, with unavailable content passed on from the
 * status lookup to the reason lookup. Addresses are all built by one commit helper, so the formats
 * agree on their spelling.
 */
#include "cli/stale_output/codes.hpp"

#include <cmath>
#include <limits>
#include <iterator>

#include "cli/commit/vrel_lock.hpp"

namespace cli::stale_output {

namespace a = resolver::engine::anchor;

std::string_view reason_code(const a::UnavailableReason& reason) {
  // In the order of the reasons.
  static constexpr std::string_view CODES[] = {"LFS_NOT_FETCHED", "LFS_NOT_INSTALLED", "PROMISOR_MISSING",
                                               "SPARSE_EXCLUDED", "FILTER_FAILED",     "IO_ERROR"};
  // This checks only the number of entries. Reordering the variant's alternatives would still
  // compile and give wrong codes, so the table must be changed with it.
  static_assert(std::size(CODES) == std::variant_size_v<a::UnavailableReason>);
  return CODES[reason.index()];
}

std::string_view status_code(const a::AnchorStatus& status) {
  if (const auto* u = std::get_if<a::status::ContentUnavailable>(&status)) return reason_code(u->reason);
  // In the order of the statuses; unavailable content is coded by its reason above.
  static constexpr std::string_view CODES[] = {"FRESH",   "RESOLVED_PENDING_COMMIT", "MOVED",     "CHANGED",
                                               "DELETED", "CONFLICT",                "SUBMODULE", ""};
  static_assert(std::size(CODES) == std::variant_size_v<a::AnchorStatus>);
  return CODES[status.index()];
}

std::string_view layer_letter(std::optional<a::Layer> layer) {
  if (!layer) return "-";
  switch (*layer) {
    case a::Layer::Head: return "H";
    case a::Layer::Index: return "I";
    case a::Layer::Worktree: return "W";
  }
  // Reached only when the value is none of the enumerators above.
  return "-";
}

std::string plain_address(const a::AnchorLocation& at) { return commit::addr_from_extent(at.path, at.extent); }

std::string tagged_address(const a::AnchorLocation& at) {
  if (vrel_core::is_whole_file(at.extent)) return at.path + "  (whole)";
  return plain_address(at);
}

std::string line_address(std::string_view path, std::uint32_t start, std::uint32_t end) {
  return commit::addr_from_extent(path, vrel_core::LineRange{start, end});
}

// The range checks come before the cast, because converting NaN or an out-of-range double to an
// integer is undefined. For example, 0.125 becomes 12.5 and gives 13, while -0.2 gives 0.
std::uint32_t similarity_percent(double similarity) {
  if (std::isnan(similarity)) return 0;
  const double p = std::round(similarity * 100.0);  // halves away from zero
  if (p <= 0) return 0;
  if (p >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(p);
}

}  // namespace cli::stale_output
