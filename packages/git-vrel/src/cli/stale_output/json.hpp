#pragma once
// The JSON stale report: one document with one object per finding, keys
// sorted, two-space indentation. Nothing at all when there is no finding.

#include <functional>
#include <string>
#include <string_view>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

// The version of the document's shape, printed as "schema_version".
inline constexpr int STALE_JSON_SCHEMA_VERSION = 2;

// The document and a line feed, handed to `emit` in pieces as it is written,
// so that a report of a million findings is never held whole; nothing
// without findings. Text that is not valid UTF-8 (paths need not be) has its
// bad bytes replaced by U+FFFD.
void render_json_to(const StaleReport& report, const std::function<void(std::string_view)>& emit);
// The same document in one text.
std::string render_json(const StaleReport& report);

}  // namespace cli::stale_output
