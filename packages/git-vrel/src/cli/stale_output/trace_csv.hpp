#pragma once
// The timing trace of `stale --perf-trace`: a CSV file with one row per
// resolved anchor and the time the engine spent on it.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output/error.hpp"
#include "perf/perf.hpp"

namespace cli::stale_output {

// A field as CSV has it: bare unless it holds a comma, a double quote, CR or
// LF; then quoted, with every double quote doubled.
std::string csv_escape(std::string_view field);

inline constexpr std::string_view TRACE_CSV_HEADER = "vrel,anchor_id,anchor_sha,path,wall_us,fast_path,status\n";

// One row with its line feed.
std::string trace_csv_row(const perf::TraceRow& row);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the trace for writing, created (0666 before the umask) or truncated,
// before the scan runs.
Fallible<TraceFile> open_perf_trace(const std::filesystem::path& path);

// Writes the header and the rows through an 8 KiB buffer and flushes. `path`
// serves only for the error text.
Fallible<void> write_perf_trace_csv(std::FILE* file, const std::filesystem::path& path,
                                    const std::vector<perf::TraceRow>& rows);

}  // namespace cli::stale_output
