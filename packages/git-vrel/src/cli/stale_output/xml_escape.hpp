#pragma once
// Text made safe for XML 1.0. Paths and names come from the repository and
// may hold anything: what XML 1.0 cannot carry at all (control characters
// other than tab and line ends, U+FFFE, U+FFFF, bytes that are not UTF-8)
// becomes U+FFFD, so every document stays well-formed.

#include <string>
#include <string_view>

namespace cli::stale_output {

// For an attribute value between double quotes: markup characters are
// escaped, and tabs and line ends kept as character references (a parser
// would fold them to blanks).
std::string xml_attribute(std::string_view text);

// For character data where markup is already excluded (a CDATA section):
// only what XML cannot carry is replaced; everything else is kept as it is.
std::string xml_characters(std::string_view text);

}  // namespace cli::stale_output
