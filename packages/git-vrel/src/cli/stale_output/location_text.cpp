#include "cli/stale_output/location_text.hpp"

#include "git/objects.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"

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

LocationReader::LocationReader(const git::Repository& repo, WorkTreeForm form) : repo_(repo) {
  if (auto root = repo.work_dir_path()) files_.emplace(*root);
  if (form == WorkTreeForm::Compared) content_.emplace();
}

std::string LocationReader::bytes(const AnchorLocation& at) {
  std::string bytes;
  if (at.blob) {
    auto blob = git::blob_data(repo_, *at.blob);
    if (!blob.ok()) return bytes;
    bytes = std::move(*blob);
    if (!content_) return bytes;
    // An LFS pointer stands for its object; one not fetched stays a pointer.
    auto real = content_->real_content(repo_, at.path, bytes);
    if (real.available()) bytes = std::move(real.bytes);
    return bytes;
  }
  if (!files_ || !git::is_safe_relative_path(at.path)) return bytes;
  if (content_) {
    // Reads no further than the work tree, never waits on a FIFO or device,
    // and gives nothing for what is missing, unreadable or unconvertible.
    auto read = content_->in_worktree(repo_, at.path);
    if (read.ok() && read->available()) bytes = std::move(read->bytes);
    return bytes;
  }
  files_->read(at.path, bytes);
  return bytes;
}

std::string LocationReader::text(const AnchorLocation& at) { return select_location_text(bytes(at), at.extent); }

SideText LocationReader::side(const AnchorLocation& at, std::string_view bytes) {
  // Git looks for a NUL byte among the first few thousand bytes of a file.
  constexpr std::size_t kFirstFewBytes = 8000;
  bool binary = bytes.substr(0, kFirstFewBytes).find('\0') != std::string_view::npos;
  if (!binary && content_ && git::is_safe_relative_path(at.path)) binary = content_->is_binary_path(repo_, at.path);
  return SideText{select_location_text(bytes, at.extent), binary};
}

std::string read_location_text(const git::Repository& repo, const AnchorLocation& at) {
  return LocationReader(repo).text(at);
}

}  // namespace cli::stale_output
