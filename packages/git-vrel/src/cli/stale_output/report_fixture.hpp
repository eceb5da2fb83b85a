#pragma once
// For tests of the stale formats: engine results built by hand.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/stale_output/report.hpp"
#include "types/vrel.hpp"

namespace cli::stale_output::fixture {

namespace status = resolver::engine::anchor::status;
namespace reason = resolver::engine::anchor::reason;

inline AnchorLocation lines(std::string path, std::uint32_t start, std::uint32_t end,
                            std::optional<std::string> blob = std::nullopt) {
  return AnchorLocation{std::move(path), vrel_core::LineRange{start, end}, std::move(blob)};
}

inline AnchorLocation whole(std::string path, std::optional<std::string> blob = std::nullopt) {
  return AnchorLocation{std::move(path), vrel_core::WholeFile{}, std::move(blob)};
}

// An anchor of `vrel` recorded at `anchored`, with the given verdict; the
// other fields are set by the caller as a test needs them.
inline AnchorResolved anchor(const std::string& vrel, AnchorLocation anchored, AnchorStatus s,
                             std::vector<Layer> layer_sources = {}) {
  AnchorResolved a;
  a.anchor_id = types::anchor_id(vrel, anchored.path, anchored.extent);
  a.anchored = std::move(anchored);
  a.status = std::move(s);
  a.layer_sources = std::move(layer_sources);
  if (!a.layer_sources.empty()) a.source = a.layer_sources.front();
  if (std::holds_alternative<status::Fresh>(a.status)) a.current = a.anchored;
  return a;
}

inline VrelResolved vrel(std::string name, std::vector<AnchorResolved> anchors, std::string why = {}) {
  return VrelResolved{std::move(name), std::move(why), std::move(anchors), false};
}

}  // namespace cli::stale_output::fixture
