#pragma once
// The JUnit XML stale report: one test suite, one failing test case per
// finding. Nothing at all when there is no finding.

#include <string>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

std::string render_junit(const StaleReport& report);

}  // namespace cli::stale_output
