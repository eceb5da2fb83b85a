#pragma once
// Resolving single anchors against a scratch repository, for the tests of
// the engine's decision procedures.

#include <cctype>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "resolver/engine/anchor/line_anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "types/vrel.hpp"
#include "vrel_core/fingerprint.hpp"
#include "scratch.hpp"

namespace testsupport {

// The text without its final line feeds (git's one-line answers).
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A test name made of a case's description: letters and digits kept, each
// run of anything else one underscore.
inline std::string case_name(std::string_view description) {
  std::string out;
  for (char c : description) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// A bare clone of `source` in `dir`, opened.
inline git::Repository open_bare_clone(const ScratchRepo& source, const TempDir& dir) {
  const std::string path = (dir.path() / "bare").string();
  auto cloned = run({"git", "clone", "-q", "--bare", source.root().string(), path});
  EXPECT_EQ(cloned.exit_code, 0) << cloned.err;
  auto repo = git::Repository::open_at(path);
  if (!repo.ok()) std::abort();
  return std::move(repo).value();
}

// "rk64:<hex>" of lines start..end of `text` (the whole text when both are 0).
inline std::string rk64_of(std::string_view text, std::uint32_t start = 0, std::uint32_t end = 0) {
  namespace fp = vrel_core::fingerprint;
  return "rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(text, vrel_core::extent_from_lines(start, end)));
}

inline types::Anchor make_anchor(std::string path, std::uint32_t start, std::uint32_t end, std::string hash) {
  return types::Anchor{"", std::move(path), "", std::move(hash), vrel_core::extent_from_lines(start, end)};
}

// One anchor of a vrel "v", resolved as the per-vrel resolution does: the
// reverse walk built first, then the decision procedure.
inline Result<resolver::engine::anchor::AnchorResolved> resolve_one(const git::Repository& repo,
                                                                    resolver::engine::EngineState& state,
                                                                    const types::Anchor& anchor) {
  const std::string id = types::anchor_id("v", anchor.path, anchor.extent);
  types::Vrel vrel{"v", {{id, anchor}}, "why", {}};
  TRY(state.session.build_reverse_walk(repo, {{"v", vrel}}));
  return resolver::engine::anchor::resolve_anchor_inner(repo, state, vrel.config, "v", id, anchor);
}

// A result in one line: verdict, current place, source, drifting layers,
// content equivalence and near matches.
inline std::string describe(const resolver::engine::anchor::AnchorResolved& r) {
  using resolver::engine::anchor::Layer;
  auto layer = [](Layer l) { return l == Layer::Head ? "H" : l == Layer::Index ? "I" : "W"; };
  std::string out = resolver::engine::anchor::status_text(r.status);
  if (r.current) {
    out += " " + r.current->path;
    if (!vrel_core::is_whole_file(r.current->extent))
      out += fmt::format("#L{}-L{}", vrel_core::extent_start(r.current->extent), vrel_core::extent_end(r.current->extent));
    if (r.current->blob) out += " +blob";
  }
  out += std::string(" src=") + (r.source ? layer(*r.source) : "-");
  out += " layers=";
  for (auto l : r.layer_sources) out += layer(l);
  if (r.content_equivalent) out += " equivalent";
  for (const auto& f : r.fuzzy_successors)
    out += fmt::format(" ~{}#L{}-L{}@{:.2f}", f.path, f.start_line, f.end_line, f.similarity);
  return out;
}

}  // namespace testsupport
