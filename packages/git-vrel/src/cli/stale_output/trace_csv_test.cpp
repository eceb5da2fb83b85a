/*
 * Checks the CSV trace from the escaping of single fields to whole files on disk. The file tests
 * go through the same open and write calls as a real run and compare the bytes read back. Failures
 * are provoked with a missing directory and with the Linux device /dev/full.
 */
#include "cli/stale_output/trace_csv.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace cli::stale_output;

TEST(TraceCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"}, {"", ""},           {"a,b", "\"a,b\""},   {"a\"b", "\"a\"\"b\""},
      {"a\nb", "\"a\nb\""}, {"a\rb", "\"a\rb\""}, {"a;b c:d", "a;b c:d"},
  };
  for (const auto& [field, written] : cases) EXPECT_EQ(csv_escape(field), written) << field;
}

TEST(TraceCsv, WritesTheHeaderAndOneRowPerAnchor) {
  testsupport::TempDir dir;
  const auto path = dir.path() / "trace.csv";
  // The initializers follow the field order of the row struct, status and time first, which
  // differs from the column order in the file.
  std::vector<perf::TraceRow> rows = {
      {"Fresh", 12, "billing", "billing:src/a.rs:L1-L3", "", "src/a.rs", false},
      {"Changed", 340282366920938463ull, "a,b", "a,b:x\"y.rs:L0-L0", "", "x\"y.rs", true},
  };
  // A long trace crosses the write buffer many times.
  for (int i = 0; i < 2000; ++i) rows.push_back({"Moved", std::uint64_t(i), "v", "v:p:L1-L1", "", "p", false});
  {
    // The inner scope closes the file before it is read back.
    auto file = open_perf_trace(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(write_perf_trace_csv(file->get(), path, rows).ok());
  }
  const std::string csv = testsupport::read_file(path);
  const std::string head =
      "vrel,anchor_id,anchor_sha,path,wall_us,fast_path,status\n"
      "billing,billing:src/a.rs:L1-L3,,src/a.rs,12,false,Fresh\n"
      "\"a,b\",\"a,b:x\"\"y.rs:L0-L0\",,\"x\"\"y.rs\",340282366920938463,true,Changed\n"
      "v,v:p:L1-L1,,p,0,false,Moved\n";
  EXPECT_EQ(csv.substr(0, head.size()), head);
  // One header, two distinct rows and 2000 repeated ones make 2003 line feeds; no field here
  // contains one.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2003);
  EXPECT_TRUE(csv.ends_with("v,v:p:L1-L1,,p,1999,false,Moved\n"));

  // An empty run writes the header alone, over what was there.
  {
    // Reopening the same path must truncate it, or the long trace would remain after the header.
    auto file = open_perf_trace(path);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(write_perf_trace_csv(file->get(), path, {}).ok());
  }
  EXPECT_EQ(testsupport::read_file(path), TRACE_CSV_HEADER);
}

TEST(TraceCsv, FailuresNameThePath) {
  testsupport::TempDir dir;
  const auto missing = dir.path() / "no-such-dir" / "trace.csv";
  auto opened = open_perf_trace(missing);
  // The open itself fails here, since creating a file does not create its parent directory.
  ASSERT_FALSE(opened.ok());
  const cli::CliError* e = opened.error().cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->summary, "failed to write perf trace to '" + missing.string() + "'");
  EXPECT_EQ(e->what_happened, "No such file or directory (os error 2)");
  ASSERT_EQ(e->next_steps.size(), 1u);
  EXPECT_EQ(e->next_steps[0].text, "Check that the path is writable.");

  // A full device fails the write, not silently.
  auto full = open_perf_trace("/dev/full");
  ASSERT_TRUE(full.ok());
  // Opening /dev/full succeeds and only writing fails. The single row stays below the buffer size,
  // so the error comes from the final drain.
  auto written = write_perf_trace_csv(full->get(), "/dev/full", {{"Fresh", 1, "v", "id", "", "p", false}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().cli_error()->what_happened, "No space left on device (os error 28)");
}

}  // namespace
