#pragma once
// Text made safe for an XML 1.0 attribute value between double quotes. Paths
// and names come from the repository and may hold anything: markup characters
// are escaped, tabs and line ends kept as character references (a parser
// would fold them to blanks), and what XML 1.0 cannot carry at all (other
// control characters, U+FFFE, U+FFFF, bytes that are not UTF-8) becomes
// U+FFFD, so every document stays well-formed.

#include <string>
#include <string_view>

namespace cli::stale_output {

std::string xml_attribute(std::string_view text);

}  // namespace cli::stale_output
