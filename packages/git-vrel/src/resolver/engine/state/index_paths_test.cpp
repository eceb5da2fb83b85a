/*
 * Checks the path table against hand-made index entries: a short list of look-alike names with one
 * three-stage path, then twenty thousand generated paths. The fixture owns the strings and entries
 * while a table only views them, so it has to outlive the table built from it.
 */
#include "resolver/engine/state/index_paths.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace resolver::engine {
namespace {

struct Entries {
  // A deque, because adding at its end never moves the strings already there: each entry keeps a
  // raw pointer to its path, and a short string may hold its characters inside the object itself.
  std::deque<std::string> paths;
  std::vector<git::IndexEntryView> entries;
  void add(const std::string& path, std::uint8_t stage = 0) {
    const std::string& p = paths.emplace_back(path);
    git::IndexEntryView e;
    e.path = p.c_str();
    e.path_len = p.size();
    e.stage = stage;
    e.mode = 0100644;
    entries.push_back(e);
  }
};

std::vector<int> stages_at(const IndexPaths& table, std::string_view path) {
  std::vector<int> out;
  for (const auto& e : table.at(path)) {
    EXPECT_EQ(e.path_view(), path);
    out.push_back(e.stage);
  }
  return out;
}

TEST(IndexPaths, EachPathFindsItsOwnRunOfStages) {
  Entries in;
  for (const char* p : {"a", "a.txt"}) in.add(p);
  for (std::uint8_t stage : {1, 2, 3}) in.add("a/b", stage);
  // Added in index order: '.' (0x2e) sorts before '/' (0x2f), so a.txt comes before a/b.
  for (const char* p : {"a/b/c", "ab", "b"}) in.add(p);
  const IndexPaths table(in.entries);
  const struct {
    const char* path;
    std::vector<int> stages;
  } cases[] = {
      {"a", {0}}, {"a.txt", {0}}, {"a/b", {1, 2, 3}}, {"a/b/c", {0}}, {"ab", {0}}, {"b", {0}},
      {"", {}},   {"a/", {}},     {"a/b/", {}},       {"c", {}},      {"A", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(stages_at(table, c.path), c.stages) << c.path;
  EXPECT_TRUE(IndexPaths().at("a").empty());
  EXPECT_TRUE(IndexPaths(std::span<const git::IndexEntryView>()).at("a").empty());
}

// Enough paths that many share a first slot: every one is still found, and
// paths next to them are not.
TEST(IndexPaths, ManyPathsAreAllFound) {
  Entries in;
  for (int i = 0; i < 20000; ++i) {
    const std::string path = fmt::format("src/d{:03}/f{:05}.txt", i / 200, i);
    in.add(path);
    // Paths 0, 97, 194 and so on get a second entry straight after the first, keeping the run
    // unbroken and two long.
    if (i % 97 == 0) in.add(path, 2);
  }
  const IndexPaths table(in.entries);
  for (int i = 0; i < 20000; ++i) {
    const std::string path = fmt::format("src/d{:03}/f{:05}.txt", i / 200, i);
    ASSERT_EQ(table.at(path).size(), i % 97 == 0 ? 2u : 1u) << path;
    ASSERT_TRUE(table.at(path + "x").empty());
  }
}

}  // namespace
}  // namespace resolver::engine
