/*
 * Formats each finding as a test case that always fails, so the test and failure counts in the
 * suite's opening tag are the same number.
 */
#include "cli/stale_output/junit.hpp"

#include <fmt/format.h>

#include "cli/stale_output/codes.hpp"
#include "cli/stale_output/xml_escape.hpp"

namespace cli::stale_output {

std::string render_junit(const StaleReport& report) {
  const auto& findings = report.findings;
  if (findings.empty()) return {};
  std::string out = fmt::format("<testsuite name=\"git-vrel\" tests=\"{}\" failures=\"{}\">\n", findings.size(),
                                findings.size());
  for (const auto& f : findings) {
    // The layer letter tells apart two findings of one anchor, as in "src/a.rs#L3-L9 [W]" and
    // "[H]".
    const std::string name = fmt::format("{} [{}]", tagged_address(f.anchored), layer_letter(f.source));
    out += fmt::format("  <testcase classname=\"{}\" name=\"{}\"><failure message=\"{}\"/></testcase>\n",
                       xml_attribute(f.vrel), xml_attribute(name), xml_attribute(status_code(f.status)));
  }
  out += "</testsuite>\n";
  return out;
}

}  // namespace cli::stale_output
