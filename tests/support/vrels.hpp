#pragma once
// Loaded vrels for unit tests, written as vrel file text: "a.rs\nb.rs#L1-L5\n"
// lists anchor addresses (the hash is filled in), a blank line starts the why.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "types/vrel_from_file.hpp"
#include "vrel/path_index.hpp"

namespace testsupport {

// Each (name, text): addresses one per line, then optionally "\n" and a why.
inline vrel::LoadedVrels loaded_vrels(const std::vector<std::pair<std::string, std::string>>& files) {
  vrel::LoadedVrels out;
  for (const auto& [name, text] : files) {
    std::string file;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t lf = text.find('\n', pos);
      std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
      pos = lf == std::string::npos ? text.size() : lf + 1;
      if (line.empty()) {
        file += "\n" + text.substr(pos);
        break;
      }
      file += line + " rk64:0000000000000000\n";
    }
    auto parsed = vrel_core::vrel_file::VrelFile::parse(file);
    if (!parsed.ok()) {
      std::fprintf(stderr, "vrel %s does not parse: %s\n", name.c_str(), parsed.error().message().c_str());
      std::abort();
    }
    out.emplace_back(name, types::vrel_from_file(name, *parsed));
  }
  return out;
}

}  // namespace testsupport
