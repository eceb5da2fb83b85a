#pragma once
// Porcelain rows of the stale report: a "# porcelain v2" header, then one
// tab-separated row per finding (status, layer when the run looked at the
// index or work tree, vrel, path, start, end), and "# fuzzy {n}" after a row
// with near matches. Fields are written as they are. Nothing at all when
// there is no finding.

#include <string>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

std::string render_porcelain(const StaleReport& report);

}  // namespace cli::stale_output
