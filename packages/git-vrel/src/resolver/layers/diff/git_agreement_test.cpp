// Our line diffs against Git's own: for a corpus of file pairs, the numbers of
// removed and added lines equal `git diff --no-index --numstat` with the same
// algorithm, and every hunk list is a valid alignment of the two texts.

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "resolver/layers/diff/lines.hpp"
#include "resolver/layers/diff/myers.hpp"
#include "resolver/layers/hunks.hpp"
#include "scratch.hpp"

namespace resolver::layers {
namespace {

struct Pair {
  std::string old_text;
  std::string new_text;
};

using Lines = std::vector<std::string>;

std::string join(const Lines& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// Code-like lines; a small vocabulary makes repeated lines common.
std::string code_line(std::mt19937& rng, int vocab) {
  static const char* const shapes[] = {"int v{} = compute({});", "  if (x{} > {}) {{", "  return r{} + {};",
                                       "// note {} about {}", "    call_{}(arg{});"};
  const int roll = static_cast<int>(rng() % 100);
  if (roll < 12) return "\n";
  if (roll < 22) return "}\n";
  if (roll < 26) return "  }\n";
  const int k = static_cast<int>(rng() % static_cast<unsigned>(vocab));
  return fmt::format(fmt::runtime(shapes[k % 5]), k, k / 5) + "\n";
}

Lines code_lines(std::mt19937& rng, int count, int vocab) {
  Lines lines;
  for (int i = 0; i < count; ++i) lines.push_back(code_line(rng, vocab));
  return lines;
}

std::size_t pick(std::mt19937& rng, std::size_t bound) { return bound == 0 ? 0 : rng() % bound; }

// One random edit: insertion, deletion, replacement, block move, block copy,
// CR LF on a few lines, or the final line feed lost or gained.
void random_edit(std::mt19937& rng, Lines& lines, int vocab) {
  const std::size_t n = lines.size();
  const std::size_t at = pick(rng, n + 1);
  const std::size_t len = 1 + pick(rng, 6);
  switch (rng() % 7) {
    case 0: {
      Lines add = code_lines(rng, static_cast<int>(len), vocab);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
      break;
    }
    case 1:
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + len)));
      break;
    case 2:
      for (std::size_t i = at; i < std::min(n, at + len); ++i) lines[i] = code_line(rng, vocab * 2);
      break;
    case 3:
    case 4: {
      if (n < 2) break;
      const std::size_t from = pick(rng, n);
      const std::size_t end = std::min(n, from + len);
      Lines block(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(end));
      if (rng() % 7 == 3) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(end));
      const std::size_t to = pick(rng, lines.size() + 1);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
      break;
    }
    case 5:
      for (std::size_t i = at; i < std::min(n, at + len); ++i)
        if (lines[i].size() >= 1 && lines[i].back() == '\n') lines[i].insert(lines[i].size() - 1, "\r");
      break;
    default:
      if (n == 0) break;
      // A blank last line that lost its line feed is empty: it gains one back.
      if (!lines.back().empty() && lines.back().back() == '\n') lines.back().pop_back();
      else lines.back() += "\n";
      break;
  }
}

std::vector<Pair> generated_pairs() {
  std::mt19937 rng(20261215);
  std::vector<Pair> pairs;
  pairs.push_back({"", ""});
  pairs.push_back({"", "a\nb\n"});
  pairs.push_back({"a\nb", ""});
  pairs.push_back({"a\r\nb\r\nc\r\n", "a\nb\nc\n"});
  pairs.push_back({"a\nb\nc", "a\nb\nc\n"});
  // Random edits of code-like files of many sizes and degrees of repetition.
  for (int i = 0; i < 220; ++i) {
    const int vocab = 2 + static_cast<int>(rng() % 60);
    const int size = static_cast<int>(rng() % 250);
    Lines old_lines = code_lines(rng, size, vocab);
    Lines new_lines = old_lines;
    const int edits = 1 + static_cast<int>(rng() % 12);
    for (int e = 0; e < edits; ++e) random_edit(rng, new_lines, vocab);
    pairs.push_back({join(old_lines), join(new_lines)});
  }
  // Mostly blank lines and braces with a few rarer lines among them: anchors
  // are scarce and the repeated lines offer many equally good alignments.
  for (int i = 0; i < 30; ++i) {
    Lines old_lines, new_lines;
    const int size = 120 + static_cast<int>(rng() % 300);
    for (int k = 0; k < size; ++k) {
      const auto r = rng() % 10;
      old_lines.push_back(r < 4 ? "\n" : r < 8 ? "}\n" : fmt::format("old {}\n", rng() % 40));
    }
    new_lines = old_lines;
    for (int e = 0; e < 25; ++e) random_edit(rng, new_lines, 3);
    pairs.push_back({join(old_lines), join(new_lines)});
  }
  // Only blank lines and braces in common, each about or far more than 64
  // times: around and past the count at which the whole file goes to Myers.
  for (int i = 0; i < 40; ++i) {
    Lines old_lines, new_lines;
    const int size = i < 30 ? 150 + static_cast<int>(rng() % 25) : 150 + static_cast<int>(rng() % 300);
    for (int k = 0; k < size; ++k) {
      const auto r = rng() % 10;
      old_lines.push_back(r < 4 ? "\n" : r < 8 ? "}\n" : fmt::format("old {}\n", k));
      new_lines.push_back(r < 4 ? "\n" : r < 8 ? "}\n" : fmt::format("new {}\n", k));
    }
    for (int e = 0; e < 20; ++e) random_edit(rng, new_lines, 1);
    pairs.push_back({join(old_lines), join(new_lines)});
  }
  // Large unrelated texts over a tiny alphabet: costly enough for Git's
  // cut-offs outside the minimal mode.
  for (int i = 0; i < 4; ++i) {
    Lines old_lines, new_lines;
    const int symbols = 3 + i;
    for (int k = 0; k < 2500; ++k) old_lines.push_back(fmt::format("s{}\n", rng() % symbols));
    for (int k = 0; k < 2500 + 300 * i; ++k) new_lines.push_back(fmt::format("s{}\n", rng() % symbols));
    pairs.push_back({join(old_lines), join(new_lines)});
  }
  return pairs;
}

// Versions of files changed by commits of this project's own history, when
// the source tree is a Git repository with history.
std::vector<Pair> history_pairs(std::size_t limit) {
  std::vector<Pair> pairs;
  const std::string src = GIT_VREL_SOURCE_DIR;
  auto log = testsupport::run({"git", "-C", src, "log", "--no-renames", "--raw", "--no-abbrev", "--diff-filter=M",
                               "--format=", "-n", "400"});
  if (log.exit_code != 0) return pairs;
  std::vector<std::pair<std::string, std::string>> ids;
  std::istringstream in(log.out);
  std::string line;
  while (std::getline(in, line) && ids.size() < limit) {
    // ":100644 100644 <old> <new> M\t<path>"
    std::istringstream fields(line);
    std::string mode_a, mode_b, old_id, new_id;
    if (!(fields >> mode_a >> mode_b >> old_id >> new_id)) continue;
    if (mode_a != ":100644" || mode_b != "100644") continue;
    ids.emplace_back(old_id, new_id);
  }
  std::string request;
  for (const auto& [a, b] : ids) request += a + "\n" + b + "\n";
  testsupport::RunOptions opts;
  opts.input = request;
  auto batch = testsupport::run({"git", "-C", src, "cat-file", "--batch"}, opts);
  if (batch.exit_code != 0) return pairs;
  // "<id> blob <size>\n<bytes>\n" per object.
  std::vector<std::string> blobs;
  std::size_t pos = 0;
  while (pos < batch.out.size()) {
    const std::size_t eol = batch.out.find('\n', pos);
    if (eol == std::string::npos) break;
    std::istringstream header(batch.out.substr(pos, eol - pos));
    std::string id, type;
    std::size_t size = 0;
    if (!(header >> id >> type >> size) || type != "blob") return {};
    blobs.push_back(batch.out.substr(eol + 1, size));
    pos = eol + 1 + size + 1;
  }
  for (std::size_t i = 0; i + 1 < blobs.size(); i += 2) {
    if (blobs[i].find('\0') != std::string::npos || blobs[i + 1].find('\0') != std::string::npos) continue;
    pairs.push_back({blobs[i], blobs[i + 1]});
  }
  return pairs;
}

struct Counts {
  std::uint64_t removed = 0;
  std::uint64_t added = 0;
  bool operator==(const Counts&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "-" << c.removed << " +" << c.added;
  }
};

// Git's counts per pair index; pairs without changes are absent.
std::map<std::size_t, Counts> git_counts(const std::vector<Pair>& pairs, const char* algorithm) {
  testsupport::TempDir dir;
  const auto a = dir.path() / "a";
  const auto b = dir.path() / "b";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    testsupport::write_file(a / fmt::format("{:04}", i), pairs[i].old_text);
    testsupport::write_file(b / fmt::format("{:04}", i), pairs[i].new_text);
  }
  testsupport::RunOptions opts;
  opts.cwd = dir.path();
  opts.env = testsupport::ScratchRepo::base_env();
  auto r = testsupport::run({"git", "diff", "--no-index", "--no-renames", algorithm, "--numstat", "a", "b"}, opts);
  EXPECT_LE(r.exit_code, 1) << r.err;
  std::map<std::size_t, Counts> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // "<added>\t<removed>\t{a => b}/<index>"
    std::istringstream fields(line);
    Counts c;
    fields >> c.added >> c.removed;
    out[std::stoul(line.substr(line.rfind('/') + 1))] = c;
  }
  return out;
}

Counts counts_of(const std::vector<Hunk>& hunks) {
  Counts c;
  for (const Hunk& h : hunks) {
    c.removed += h.old_len;
    c.added += h.new_len;
  }
  return c;
}

// The hunks are ordered, separated by unchanged lines, numbered as unified-diff
// headers, and every line outside them is equal on both sides.
::testing::AssertionResult is_alignment(const Pair& pair, const std::vector<Hunk>& hunks) {
  const auto a = diff::split_lines(pair.old_text);
  const auto b = diff::split_lines(pair.new_text);
  std::size_t i = 0;
  std::size_t j = 0;
  for (std::size_t k = 0; k < hunks.size(); ++k) {
    const Hunk& h = hunks[k];
    if (h.old_len == 0 && h.new_len == 0) return ::testing::AssertionFailure() << "empty hunk " << k;
    const std::size_t b0 = h.old_len ? h.old_start - 1 : h.old_start;
    const std::size_t a0 = h.new_len ? h.new_start - 1 : h.new_start;
    if (b0 < i || a0 < j || b0 - i != a0 - j || (k > 0 && b0 == i))
      return ::testing::AssertionFailure() << "hunk " << k << " misplaced";
    for (; i < b0; ++i, ++j)
      if (a[i] != b[j]) return ::testing::AssertionFailure() << "unchanged old line " << i + 1 << " differs";
    i += h.old_len;
    j += h.new_len;
  }
  if (a.size() - i != b.size() - j) return ::testing::AssertionFailure() << "tails differ in length";
  for (; i < a.size(); ++i, ++j)
    if (a[i] != b[j]) return ::testing::AssertionFailure() << "unchanged old line " << i + 1 << " differs";
  return ::testing::AssertionSuccess();
}

class GitAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pairs_ = new std::vector<Pair>(generated_pairs());
    for (auto& p : history_pairs(120)) pairs_->push_back(std::move(p));
  }
  static void TearDownTestSuite() {
    delete pairs_;
    pairs_ = nullptr;
  }
  static std::vector<Pair>* pairs_;
};

std::vector<Pair>* GitAgreement::pairs_ = nullptr;

using DiffFunction = std::vector<Hunk> (*)(std::string_view, std::string_view);

void expect_agreement(const std::vector<Pair>& pairs, const char* git_algorithm, DiffFunction diff) {
  const auto expected = git_counts(pairs, git_algorithm);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto hunks = diff(pairs[i].old_text, pairs[i].new_text);
    const auto it = expected.find(i);
    EXPECT_EQ(counts_of(hunks), it == expected.end() ? Counts{} : it->second) << "pair " << i;
    EXPECT_TRUE(is_alignment(pairs[i], hunks)) << "pair " << i;
  }
}

TEST_F(GitAgreement, HistogramCountsMatchGit) { expect_agreement(*pairs_, "--histogram", compute_hunks_from_bytes); }

TEST_F(GitAgreement, MyersCountsMatchGitMinimal) {
  expect_agreement(*pairs_, "--minimal", compute_myers_hunks_from_bytes);
}

}  // namespace
}  // namespace resolver::layers
