#pragma once
// Vrel files in scratch repositories, for the tests of the resolution
// drivers: anchors hashed over a given text, written as the editing commands
// write them.

#include <cstdint>
#include <string>
#include <vector>

#include "vrel_core/fingerprint.hpp"
#include "vrel_core/vrel_file.hpp"
#include "scratch.hpp"

namespace testsupport {

// Lines start..end of a file (0 and 0: the whole file) and the hash recorded for it.
struct AnchorLine {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string hash;  // 16 hex digits
};

// The anchor as `add` would record it over `text`.
inline AnchorLine anchor_over(std::string path, const std::string& text, std::uint32_t start = 0,
                              std::uint32_t end = 0) {
  namespace fp = vrel_core::fingerprint;
  return {std::move(path), start, end,
          fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(text, vrel_core::extent_from_lines(start, end)))};
}

// Writes "<root>/<name>" in the work tree.
inline void write_vrel(ScratchRepo& repo, const std::string& name, const std::vector<AnchorLine>& anchors,
                       const std::string& why = "why", const std::string& root = ".vrel") {
  vrel_core::vrel_file::VrelFile file;
  for (const auto& a : anchors) file.anchors.push_back({a.path, "rk64", a.hash, a.start, a.end});
  file.why = why;
  repo.write(root + "/" + name, file.serialize());
}

}  // namespace testsupport
