#include "cli/stale_output/location_text.hpp"

#include "git/objects.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "cli/stale_output/human.hpp"

namespace cli::stale_output {

std::string select_location_text(std::string_view bytes, const vrel_core::AnchorExtent& extent) {
  const std::string text = git::utf8_lossy(bytes);
  if (vrel_core::is_whole_file(extent)) return text;
  const auto& range = std::get<vrel_core::LineRange>(extent);

  std::string out;
  std::string_view rest = text;
  for (std::uint64_t line = 1; !rest.empty() && line <= range.end; ++line) {
    const std::size_t lf = rest.find('\n');
    std::string_view content = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line < range.start) continue;
    if (lf != std::string_view::npos && !content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (line > std::max<std::uint64_t>(range.start, 1)) out += '\n';
    out.append(content);
  }
  if (!out.empty()) out += '\n';
  return out;
}

LocationReader::LocationReader(const git::Repository& repo) : repo_(repo) {
  if (auto root = repo.work_dir_path()) files_.emplace(*root);
}

std::string LocationReader::text(const AnchorLocation& at) {
  std::string bytes;
  if (at.blob) {
    auto blob = git::blob_data(repo_, *at.blob);
    if (blob.ok()) bytes = std::move(*blob);
  } else if (files_ && git::is_safe_relative_path(at.path)) {
    // Reads no further than the work tree, never waits on a FIFO or device,
    // and gives nothing for what is missing or unreadable.
    files_->read(at.path, bytes);
  }
  return select_location_text(bytes, at.extent);
}

std::string read_location_text(const git::Repository& repo, const AnchorLocation& at) {
  return LocationReader(repo).text(at);
}

void read_report_texts(const git::Repository& repo, StaleReport& report) {
  const auto shown = locations_shown(report);
  if (shown.empty()) return;
  LocationReader reader(repo);
  for (const auto& at : shown)
    if (!report.texts.count(at)) report.texts.emplace(at, reader.text(at));
}

}  // namespace cli::stale_output
