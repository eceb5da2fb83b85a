#include "cli/history/report.hpp"

#include <gtest/gtest.h>

namespace {

using cli::history::calendar_date;
namespace h = cli::history;

// What an anchor holds in a blob: the body shown, and the stored bytes that
// decide whether it changed (line endings and bytes that are not UTF-8
// included).
TEST(HistoryReport, AnchorContent) {
  const types::AnchorExtent whole = types::WholeFile{};
  auto lines = [](std::uint32_t a, std::uint32_t b) { return types::AnchorExtent(types::LineRange{a, b}); };
  const h::StoredText text = h::StoredText::of("one\r\ntwo\nthree");
  const h::StoredText latin1 = h::StoredText::of("caf\xe9\nx\n");
  const h::StoredText unreadable;
  const struct {
    const h::StoredText* text;
    types::AnchorExtent extent;
    h::AnchorContent content;
  } cases[] = {
      {&text, lines(1, 2), {h::Text{"one\ntwo\n"}, "one\r\ntwo\n"}},
      {&text, lines(2, 9), {h::Text{"two\nthree\n"}, "two\nthree"}},
      {&text, lines(3, 3), {h::Text{"three\n"}, "three"}},
      {&text, lines(4, 4), {h::Placeholder{h::kPastEnd}, ""}},
      {&text, lines(3, 2), {h::Placeholder{h::kPastEnd}, ""}},
      {&text, whole, {h::Text{"one\r\ntwo\nthree"}, ""}},
      {&latin1, lines(1, 1), {h::Placeholder{h::kNotText}, "caf\xe9\n"}},
      {&latin1, lines(5, 5), {h::Placeholder{h::kNotText}, ""}},
      {&latin1, whole, {h::Placeholder{h::kNotText}, "caf\xe9\nx\n"}},
      {&unreadable, lines(1, 1), {h::Placeholder{h::kFileAbsent}, ""}},
      {&unreadable, whole, {h::Placeholder{h::kNotText}, ""}},
      {nullptr, whole, {h::Placeholder{h::kFileAbsent}, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(h::anchor_content(c.text, c.extent), c.content);
}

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
