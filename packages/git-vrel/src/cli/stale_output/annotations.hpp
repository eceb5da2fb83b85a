#pragma once
// CI annotation lines (GitHub Actions workflow commands), one per finding:
// "::error file=src/a.rs,line=3::CHANGED [W]". Moved anchors are warnings.

#include <string>
#include <string_view>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

// The runner's escaping: "%", CR and LF in a message; in a property value
// also ":" and ",", which would end the value.
std::string escape_annotation_message(std::string_view text);
std::string escape_annotation_property(std::string_view text);

std::string render_github(const StaleReport& report);

}  // namespace cli::stale_output
