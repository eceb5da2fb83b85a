#pragma once
// The two printed forms of a history report. Pure functions of the report.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/history/report.hpp"

namespace cli::history {

// The version of the JSON document's shape, printed as "schema_version".
inline constexpr int HISTORY_JSON_SCHEMA_VERSION = 1;

// A sequence of elements without a declaration or a root element, each
// ending with a line feed; the empty text for an empty, unscoped report.
// Texts from the repository go into CDATA sections and attributes escaped so
// that the elements are always well-formed XML.
std::string render_xml(const HistoryReport& report);

// The document as a value; keys print in sorted order.
nlohmann::json render_json(const HistoryReport& report);
// The document with two-space indentation and a final line feed. Text that is
// not valid UTF-8 has its bad bytes replaced by U+FFFD.
std::string json_text(const HistoryReport& report);

// "<![CDATA[{text}]]>", every "]]>" in the text split across two sections,
// and every character XML cannot carry replaced by U+FFFD.
std::string cdata_wrap(std::string_view text);

}  // namespace cli::history
