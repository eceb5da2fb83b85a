#pragma once
// The words every stale format shares: status codes, layer letters, anchor
// addresses and similarity percentages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/engine/anchor.hpp"

namespace cli::stale_output {

// "FRESH", "RESOLVED_PENDING_COMMIT", "MOVED", "CHANGED", "DELETED",
// "CONFLICT", "SUBMODULE", or for unavailable content its reason code.
std::string_view status_code(const resolver::engine::anchor::AnchorStatus& status);
// "LFS_NOT_FETCHED", "LFS_NOT_INSTALLED", "PROMISOR_MISSING",
// "SPARSE_EXCLUDED", "FILTER_FAILED", "IO_ERROR".
std::string_view reason_code(const resolver::engine::anchor::UnavailableReason& reason);

// "H", "I", "W", or "-" for none.
std::string_view layer_letter(std::optional<resolver::engine::anchor::Layer> layer);

// "{path}#L{start}-L{end}" for a line range, "{path}" for a whole file.
std::string plain_address(const resolver::engine::anchor::AnchorLocation& at);
// As plain_address, but a whole file reads "{path}  (whole)": the form of
// one-line, stat, diff-header and JUnit output.
std::string tagged_address(const resolver::engine::anchor::AnchorLocation& at);
// "{path}#L{start}-L{end}".
std::string line_address(std::string_view path, std::uint32_t start, std::uint32_t end);

// A similarity as a whole percentage: s x 100 rounded half away from zero,
// clamped to 0 and to the largest 32-bit unsigned value; NaN gives 0.
std::uint32_t similarity_percent(double similarity);

}  // namespace cli::stale_output
