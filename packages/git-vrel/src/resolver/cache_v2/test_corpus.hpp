#pragma once
// The scratch repository the result cache's in-process tests start from:
// three vrels over three files, committed, all Fresh.

#include <string>

#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::cache_v2::testing {

inline const std::string kA = "alpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\n";
inline const std::string kB = "one\ntwo\nthree\nfour\nfive\n";

// alpha anchors src/a.txt#L2-L4 and the whole src/b.txt, beta
// src/b.txt#L1-L2, gamma docs/c.txt#L5-L6 (docs/c.txt holds kA).
inline void write_corpus(testsupport::ScratchRepo& repo) {
  using testsupport::anchor_over;
  repo.write("src/a.txt", kA);
  repo.write("src/b.txt", kB);
  repo.write("docs/c.txt", kA);
  testsupport::write_vrel(repo, "alpha", {anchor_over("src/a.txt", kA, 2, 4), anchor_over("src/b.txt", kB)});
  testsupport::write_vrel(repo, "beta", {anchor_over("src/b.txt", kB, 1, 2)});
  testsupport::write_vrel(repo, "gamma", {anchor_over("docs/c.txt", kA, 5, 6)});
  repo.commit_all("base");
}

}  // namespace resolver::cache_v2::testing
