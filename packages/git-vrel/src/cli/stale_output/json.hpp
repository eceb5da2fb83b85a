#pragma once
// The JSON stale report: one document with one object per finding, keys
// sorted, two-space indentation. Nothing at all when there is no finding.

#include <nlohmann/json.hpp>
#include <string>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

// The version of the document's shape, printed as "schema_version".
inline constexpr int STALE_JSON_SCHEMA_VERSION = 2;

nlohmann::json extent_json(const vrel_core::AnchorExtent& extent);
nlohmann::json location_json(const AnchorLocation& at);
nlohmann::json finding_json(const Finding& f, const AutoFollowed& auto_followed);

// The document and a line feed, or the empty text without findings. Text that
// is not valid UTF-8 (paths need not be) has its bad bytes replaced by U+FFFD.
std::string render_json(const StaleReport& report);

}  // namespace cli::stale_output
