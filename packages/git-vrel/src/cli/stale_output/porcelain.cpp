/*
 * Turns the findings, in the order the report holds them, into one string; nothing is sorted,
 * merged or escaped here.
 */
#include "cli/stale_output/porcelain.hpp"

#include <fmt/format.h>

#include "cli/stale_output/codes.hpp"

namespace cli::stale_output {

std::string render_porcelain(const StaleReport& report) {
  if (report.findings.empty()) return {};
  std::string out = "# porcelain v2\n";
  for (const auto& f : report.findings) {
    out += status_code(f.status);
    out += '\t';
    if (report.layer_column) {
      out += layer_letter(f.source);
      out += '\t';
    }
    const auto& e = f.anchored.extent;
    // A whole-file anchor fills the start and end columns with (whole) and -, so the column count
    // stays fixed.
    out += vrel_core::is_whole_file(e)
               ? fmt::format("{}\t{}\t(whole)\t-\n", f.vrel, f.anchored.path)
               : fmt::format("{}\t{}\t{}\t{}\n", f.vrel, f.anchored.path, vrel_core::extent_start(e),
                             vrel_core::extent_end(e));
    // Only the first near match is printed: of 0.6 and 0.55, just 60.
    if (!f.fuzzy_successors.empty())
      out += fmt::format("# fuzzy {}\n", similarity_percent(f.fuzzy_successors.front().similarity));
  }
  return out;
}

}  // namespace cli::stale_output
