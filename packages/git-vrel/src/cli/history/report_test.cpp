#include "cli/history/report.hpp"

#include <gtest/gtest.h>

namespace {

using cli::history::calendar_date;

// The calendar day at the date's own offset; anything that is not such a
// date is shown as it is.
TEST(HistoryReport, CalendarDate) {
  const struct {
    std::string rfc2822, date;
  } cases[] = {
      {"Fri, 1 Mar 2024 23:30:00 -0500", "2024-03-01"},
      {"Sun, 3 Mar 2024 00:30:00 +0200", "2024-03-03"},
      {"Thu, 29 Feb 2024 12:00:00 +0000", "2024-02-29"},
      {"1 Jan 1970 00:00:00 +0000", "1970-01-01"},
      {"Mon, 31 Dec 99999 23:59:60 +1400", "99999-12-31"},
      // Not a date: shown unchanged.
      {"Thu, 29 Feb 2023 12:00:00 +0000", "Thu, 29 Feb 2023 12:00:00 +0000"},
      {"Fri, 31 Apr 2024 12:00:00 +0000", "Fri, 31 Apr 2024 12:00:00 +0000"},
      {"Fri, 1 Mar 2024 24:00:00 +0000", "Fri, 1 Mar 2024 24:00:00 +0000"},
      {"Fri, 1 Mar 2024 12:00:00 +0060", "Fri, 1 Mar 2024 12:00:00 +0060"},
      {"Fri, 1 Mar 2024 12:00:00", "Fri, 1 Mar 2024 12:00:00"},
      {"Fri 1 Mar 2024 12:00:00 +0000", "Fri 1 Mar 2024 12:00:00 +0000"},
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00Z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar_date(c.rfc2822), c.date) << c.rfc2822;
}

}  // namespace
