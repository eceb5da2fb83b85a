#pragma once
// Results, confirmations and reports go to standard output through here.

#include <string_view>

namespace cli {

void write_stdout(std::string_view text);

}  // namespace cli
