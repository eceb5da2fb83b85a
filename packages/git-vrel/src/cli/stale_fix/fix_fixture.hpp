#pragma once
// Hand-made engine results and small scratch-repository helpers for the fix
// pass's tests.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/stale_fix/apply_fix.hpp"
#include "repo_handle.hpp"
#include "resolver/engine/anchor.hpp"
#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"

namespace cli::stale_fix::fixture {

namespace anchor = resolver::engine::anchor;
using anchor::AnchorLocation;
using anchor::AnchorResolved;
using anchor::Layer;
using anchor::VrelResolved;

inline types::AnchorExtent lines(std::uint32_t start, std::uint32_t end) {
  if (start == 0 && end == 0) return types::WholeFile{};
  return types::LineRange{start, end};
}

// The anchor of `vrel` at `path` lines start..end with the given status;
// `current` and the rest as the test sets them.
inline AnchorResolved resolved(std::string_view vrel, anchor::AnchorStatus status, std::string path,
                               std::uint32_t start, std::uint32_t end) {
  AnchorResolved a;
  a.anchor_id = types::anchor_id(vrel, path, lines(start, end));
  a.anchored = {std::move(path), lines(start, end), std::nullopt};
  a.status = std::move(status);
  return a;
}

inline AnchorResolved fresh(std::string_view vrel, std::string path, std::uint32_t start, std::uint32_t end) {
  AnchorResolved a = resolved(vrel, anchor::status::Fresh{}, path, start, end);
  a.current = a.anchored;
  return a;
}

// Moved or Changed to `to` lines start..end, drifting in `sources`.
inline AnchorResolved drifted(std::string_view vrel, anchor::AnchorStatus status, std::string path,
                              std::uint32_t start, std::uint32_t end, std::string to, std::uint32_t to_start,
                              std::uint32_t to_end, std::vector<Layer> sources) {
  AnchorResolved a = resolved(vrel, std::move(status), std::move(path), start, end);
  a.current = AnchorLocation{std::move(to), lines(to_start, to_end), std::nullopt};
  if (!sources.empty()) a.source = sources.front();
  a.layer_sources = std::move(sources);
  return a;
}

inline VrelResolved vrel_result(std::string name, std::vector<AnchorResolved> anchors) {
  return {std::move(name), "", std::move(anchors), false};
}

// 16 hex digits of the fingerprint `add` records for lines start..end of `text`.
inline std::string hash_of(std::string_view text, std::uint32_t start = 0, std::uint32_t end = 0) {
  return vrel_core::fingerprint::rk64_to_hex(
      vrel_core::fingerprint::cheap_fingerprint_with_extent(text, lines(start, end)));
}

// "l1\n" ... "l{n}\n" with `prefix` before each number.
inline std::string numbered(int n, std::string_view prefix = "l") {
  std::string out;
  for (int i = 1; i <= n; ++i) out += fmt::format("{}{}\n", prefix, i);
  return out;
}

// A console that keeps what the pass prints.
struct Captured {
  std::string out, err;
  FixConsole console() {
    return {[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};
  }
};

inline const vrel_root::VrelRoot& default_root() {
  static const vrel_root::VrelRoot root{".vrel", ".vrel"};
  return root;
}

}  // namespace cli::stale_fix::fixture
