#pragma once
// Test helpers for content that goes through filters: the fixture filter
// driver, and what Git itself stores for a work-tree file.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "scratch.hpp"

namespace testsupport {

// The command that runs tests/fixtures/process_filter.py with `args` (its
// mode, and optionally a file that logs each start). The system's own
// interpreter (scripts/deps installs it) starts fastest: a version manager's
// wrapper on PATH can take seconds on a busy machine.
inline std::string fixture_filter(const std::string& args) {
  return fmt::format("/usr/bin/python3 '{}/tests/fixtures/process_filter.py' {}", GIT_VREL_SOURCE_DIR, args);
}

// What `git hash-object --path=P P` stores for the work-tree file P: Git's
// own conversions and clean filters applied.
inline std::string stored_by_git(ScratchRepo& repo, const std::string& path) {
  std::string id = repo.git({"hash-object", "-w", "--path=" + path, path});
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return repo.git({"cat-file", "blob", id});
}

// One file and the repository settings it is stored under.
struct StoredFormCase {
  std::string name;
  std::vector<std::vector<std::string>> config;  // key, value
  std::string attributes;                        // the .gitattributes text
  std::string path;
  std::string content;
  bool lfs = false;  // Git LFS set up, tracking *.bin
};

// Sets the case up in `repo`: configuration, LFS, attributes, the file.
inline void set_up(ScratchRepo& repo, const StoredFormCase& c) {
  for (const auto& kv : c.config) repo.git({"config", kv[0], kv[1]});
  if (c.lfs) {
    repo.git({"lfs", "install", "--local"});
    repo.git({"lfs", "track", "*.bin"});
  }
  if (!c.attributes.empty()) repo.write(".gitattributes", c.attributes);
  repo.write(c.path, c.content);
}

}  // namespace testsupport
