#pragma once
// Near matches: windows of other tracked files whose lines resemble the
// anchored text, proposed when the anchor's place is gone and no exact copy
// was found.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"

namespace resolver::engine::anchor {

// A window is proposed only from this similarity on; the run's fuzzy
// threshold decides later whether the anchor moves to the best one.
inline constexpr double kMinimumSimilarity = 0.5;
// The scan stops before the 51st candidate file that has a text.
inline constexpr int kFilesExamined = 50;

// Every window of `height` lines of the first 50 readable candidate files
// (index order, texts in `layer`) whose similarity to the `needle` lines is
// at least 0.5, by similarity (highest first), then path, then first line.
// Never fails.
std::vector<FuzzySuccessor> find_similar_ranges(const git::Repository& repo, EngineState& state, Layer layer,
                                                const std::vector<std::string_view>& needle, std::uint32_t height,
                                                const std::string& anchor_path);

}  // namespace resolver::engine::anchor
