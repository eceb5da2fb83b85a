/*
 * Writes perf trace rows as CSV in two steps, so that an unwritable path can be reported before
 * there are any rows. Opening yields an owning, unbuffered handle; writing collects text in a
 * string and passes it on in large pieces. Both steps report failure through the same error, built
 * from errno.
 */
#include "cli/stale_output/trace_csv.hpp"

#include <fmt/format.h>

#include <cerrno>

namespace cli::stale_output {

namespace {

CliError trace_error(const std::filesystem::path& path, int errnum) {
  return CliError{"stale", fmt::format("failed to write perf trace to '{}'", path.string()),
                  types::Error::io(errnum).message(), {NextStep::prose("Check that the path is writable.")}};
}

}  // namespace

std::string csv_escape(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    // The added quote goes before the original, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string trace_csv_row(const perf::TraceRow& row) {
  return fmt::format("{},{},{},{},{},{},{}\n", csv_escape(row.vrel), csv_escape(row.anchor_id),
                     csv_escape(row.anchor_sha), csv_escape(row.path), row.wall_us,
                     row.fast_path ? "true" : "false", row.status);
}

Fallible<TraceFile> open_perf_trace(const std::filesystem::path& path) {
  // Clearing errno keeps an older failure from being reported; if the call fails without setting
  // it, EIO stands in.
  errno = 0;
  TraceFile file(std::fopen(path.c_str(), "we"));
  if (!file) return Err{trace_error(path, errno ? errno : EIO)};
  // The writer below keeps its own buffer.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

Fallible<void> write_perf_trace_csv(std::FILE* file, const std::filesystem::path& path,
                                    const std::vector<perf::TraceRow>& rows) {
  constexpr std::size_t BUFFER = 8192;
  std::string pending(TRACE_CSV_HEADER);
  auto drain = [&] {
    errno = 0;
    const bool ok = std::fwrite(pending.data(), 1, pending.size(), file) == pending.size();
    pending.clear();
    return ok;
  };
  bool ok = true;
  for (std::size_t i = 0; ok && i < rows.size(); ++i) {
    pending += trace_csv_row(rows[i]);
    // The buffer is checked after a whole row is added, so a write may exceed 8192 bytes but never
    // splits a row.
    if (pending.size() >= BUFFER) ok = drain();
  }
  // This drain also writes the header when there are no rows. After a failure the short circuit
  // skips further calls, which keeps errno for the message.
  ok = ok && drain() && std::fflush(file) == 0;
  if (!ok) return Err{trace_error(path, errno ? errno : EIO)};
  return {};
}

}  // namespace cli::stale_output
