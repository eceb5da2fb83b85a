#include "cli/doctor/doctor.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "cli/doctor/interior_anchor.hpp"
#include "cli/output/terminal.hpp"
#include "vrel/read.hpp"
#include "vrel/recovery.hpp"
#include "vrel_file_reader.hpp"
#include "cli/output/output.hpp"

namespace cli::doctor {

namespace {

struct Audit {
  std::size_t checked = 0;
  std::vector<std::string> findings;
};

// Every vrel that fails to read is a finding, whatever the cause; the ones
// that read are kept, in name order, for the interior-anchor scan.
vrel::LoadedVrels read_all(const git::Repository& repo, const std::string& root, const std::vector<std::string>& names,
                           const vrel_file_reader::RootIndex& index, const terminal::Shown& shown, Audit& audit) {
  vrel::LoadedVrels readable;
  auto results = vrel::read::read_effective_each_parallel(repo, root, names, index);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto* v = std::get_if<types::Vrel>(&results[i])) readable.emplace_back(names[i], std::move(*v));
    else if (auto* e = std::get_if<types::Error>(&results[i]))
      // The name is the storage's bytes, which need not be a vrel name at all.
      audit.findings.push_back(fmt::format("vrel `{}` failed to parse: {}",
                                           vrel_file_reader::escaped_for_message(names[i]), shown.line(e->chain())));
  }
  return readable;
}

std::string findings_report(const Audit& audit) {
  std::string out = fmt::format("# vrel doctor\n\n{} vrels checked, {} findings.\n\n## Findings\n\n", audit.checked,
                                audit.findings.size());
  for (const auto& f : audit.findings) out += fmt::format("- ERROR \u2014 {}\n", f);
  return out;
}

}  // namespace

CommandResult run_doctor(git::Repository& repo, bool strict, const vrel_root::VrelRoot& root) {
  // Interrupted renames are settled before anything is counted: what could
  // be put back or finished is told; what could not is a finding.
  // Names, paths and messages that quote vrel files are the repository's
  // bytes: on a terminal their control characters are shown escaped.
  const terminal::Shown shown = terminal::for_stdout();
  Audit audit;
  for (const auto& r : TRY(vrel::recovery::recover_root(repo, root.path))) {
    if (r.outcome == vrel::recovery::Recovered::Outcome::Stuck) audit.findings.push_back(shown.line(r.message()));
    else write_stdout(fmt::format("vrel doctor: {}\n", shown.line(r.message())));
  }
  // The listing and every read ask one load of the index.
  auto index = vrel_file_reader::RootIndex::load(repo, root.path);
  auto names = TRY(vrel_file_reader::VrelFileReader(repo, root.path, index).list_vrel_names());
  audit.checked = names.size();
  auto readable = read_all(repo, root.path, names, index, shown, audit);
  // Reports quote the root as the user wrote it.
  for (const auto& v : interior_anchor::scan_interior_anchors_in(root.given, readable)) {
    interior_anchor::InteriorAnchorViolation escaped{shown.line(v.vrel), shown.line(v.address), shown.line(v.reason)};
    audit.findings.push_back(escaped.report_block(shown.line(root.given)));
  }

  if (audit.findings.empty()) {
    write_stdout(fmt::format("vrel doctor: {} vrels checked, no findings. (idempotent)\n", audit.checked));
    return 0;
  }
  write_stdout(findings_report(audit));
  if (!strict) return 1;
  flush_stdout();
  return Err{CliError{"doctor",
                      fmt::format("{} finding(s) reported.", audit.findings.size()),
                      "One or more vrel files could not be parsed.",
                      {NextStep::prose("Fix the malformed vrel files.")}}};
}

}  // namespace cli::doctor
