// `git vrel stale` against a judgement made here, in every state of a small
// replayed history: a header split into two files that already existed, a
// rename, a merge, and then edits, staged changes, a staged deletion and a
// staged rename on top. The judgement reads each layer with `git` itself and
// decides every anchor from what the verdicts mean (where the recorded text
// is now, which layer holds other text than the one below it), comparing
// texts, never hashes; it shares no code with the engine. Each state is
// checked in the default mode with the caches off, cold and warm, and with
// `--staged`.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "scratch.hpp"
#include "stale_runs.hpp"

namespace {

using testsupport::CacheMode;
using testsupport::ScratchRepo;

// One anchor and the text it was recorded over: a whole file's bytes, or a
// range's lines joined by line feeds.
struct Recorded {
  std::string vrel;
  std::string path;
  std::uint32_t start = 0, end = 0;  // 0, 0: the whole file
  std::string text;
  bool whole() const { return start == 0; }
  std::string address() const { return whole() ? path : fmt::format("{}#L{}-L{}", path, start, end); }
};

// The lines of a text: each ends at a line feed (a carriage return before it
// is not part of the line); a last line feed starts no line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// Lines start..end that exist, as a list.
std::vector<std::string> slice(const std::vector<std::string>& lines, std::uint32_t start, std::uint32_t end) {
  std::vector<std::string> out;
  for (std::uint32_t i = std::max<std::uint32_t>(start, 1); i <= end && i <= lines.size(); ++i)
    out.push_back(lines[i - 1]);
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Whether the text holds the recorded lines at start..end: it has line
// `start`, and the lines there are the recorded ones.
bool holds(const std::string& text, std::uint32_t start, std::uint32_t end, const std::string& recorded) {
  const auto lines = lines_of(text);
  return start >= 1 && start <= lines.size() && joined(slice(lines, start, end)) == recorded;
}

// The window of `height` lines holding the recorded text nearest to line
// `near` (the earlier one of two as near); none when there is none.
std::optional<std::uint32_t> window_near(const std::string& text, std::uint32_t height, const std::string& recorded,
                                         std::uint32_t near) {
  const auto lines = lines_of(text);
  std::optional<std::uint32_t> best;
  for (std::uint32_t i = 1; i + height - 1 <= lines.size(); ++i) {
    if (joined(slice(lines, i, i + height - 1)) != recorded) continue;
    auto distance = [near](std::uint32_t x) { return x > near ? x - near : near - x; };
    if (!best || distance(i) < distance(*best)) best = i;
  }
  return best;
}

struct Hunk {
  std::uint32_t old_start, old_len, new_start, new_len;
};

// One place of an anchor in a layer.
struct Place {
  std::string path;
  std::uint32_t start, end;
};

// The repository as `git` shows it: HEAD's files, the index's stage-0
// entries, the work tree's files, and the line changes between the layers.
class Layers {
 public:
  explicit Layers(ScratchRepo& repo) : repo_(repo) {
    for (const auto& rec : split(repo.git({"ls-tree", "-r", "-z", "HEAD"}), '\0')) {
      const auto tab = rec.find('\t');
      head_[rec.substr(tab + 1)] = blob(rec.substr(rec.find(' ', rec.find(' ') + 1) + 1, 40));
    }
    for (const auto& rec : split(repo.git({"ls-files", "-s", "-z"}), '\0')) {
      const auto tab = rec.find('\t');
      const std::string mode_id_stage = rec.substr(0, tab);
      if (mode_id_stage.back() != '0') continue;  // conflicted stages
      index_[rec.substr(tab + 1)] = blob(mode_id_stage.substr(mode_id_stage.find(' ') + 1, 40));
    }
    std::set<std::string> paths;
    for (const auto& [p, _] : head_) paths.insert(p);
    for (const auto& [p, _] : index_) paths.insert(p);
    for (const auto& p : paths)
      if (repo.exists(p)) work_[p] = repo.read(p);
  }

  const std::map<std::string, std::string>& head() const { return head_; }
  const std::map<std::string, std::string>& index() const { return index_; }
  const std::map<std::string, std::string>& work() const { return work_; }

  // Work-tree files the index does not list (the judgement's scenario names them).
  void add_untracked(const std::string& path) {
    if (repo_.exists(path)) work_[path] = repo_.read(path);
  }

  // The hunks `git diff` finds for `path`: HEAD to index, or index to work tree.
  std::vector<Hunk> hunks(const std::string& path, bool staged) {
    auto [it, made] = hunks_.try_emplace({path, staged});
    if (made) it->second = diff(path, staged);
    return it->second;
  }

  // The newest commit, walking from HEAD breadth first through every
  // parent, whose tree holds `path`.
  std::optional<std::string> newest_holder(const std::string& path) {
    auto [it, made] = holders_.try_emplace(path);
    if (made) it->second = walk_for(path);
    return it->second;
  }

  bool in_tree(const std::string& commit, const std::string& path) {
    auto [it, made] = in_tree_.try_emplace({commit, path});
    if (made) it->second = repo_.git_result({"cat-file", "-e", commit + ":" + path}).exit_code == 0;
    return it->second;
  }

 private:
  std::vector<Hunk> diff(const std::string& path, bool staged) {
    std::vector<std::string> args = {"diff", "-U0", "--no-renames", "--no-color"};
    if (staged) args.push_back("--cached");
    args.insert(args.end(), {"--", path});
    std::vector<Hunk> out;
    for (const auto& line : split(repo_.git(args), '\n')) {
      if (!line.starts_with("@@ ")) continue;
      unsigned a = 0, b = 1, c = 0, d = 1;
      if (std::sscanf(line.c_str(), "@@ -%u,%u +%u,%u @@", &a, &b, &c, &d) == 4) {
      } else if (std::sscanf(line.c_str(), "@@ -%u +%u,%u @@", &a, &c, &d) == 3) {
        b = 1;
      } else if (std::sscanf(line.c_str(), "@@ -%u,%u +%u @@", &a, &b, &c) == 3) {
        d = 1;
      } else {
        std::sscanf(line.c_str(), "@@ -%u +%u @@", &a, &c);
      }
      out.push_back({a, b, c, d});
    }
    return out;
  }

  std::optional<std::string> walk_for(const std::string& path) {
    std::deque<std::string> queue = {trim(repo_.git({"rev-parse", "HEAD"}))};
    std::set<std::string> seen(queue.begin(), queue.end());
    while (!queue.empty()) {
      const std::string c = queue.front();
      queue.pop_front();
      if (in_tree(c, path)) return c;
      auto ids = split(trim(repo_.git({"rev-list", "--parents", "-n", "1", c})), ' ');
      for (std::size_t i = 1; i < ids.size(); ++i)
        if (seen.insert(ids[i]).second) queue.push_back(ids[i]);
    }
    return std::nullopt;
  }

  static std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
      std::size_t next = s.find(sep, at);
      if (next == std::string::npos) next = s.size();
      if (next > at) out.push_back(s.substr(at, next - at));
      at = next + 1;
    }
    return out;
  }
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string blob(const std::string& id) { return repo_.git({"cat-file", "blob", id}); }

  ScratchRepo& repo_;
  std::map<std::string, std::string> head_, index_, work_;
  std::map<std::pair<std::string, bool>, std::vector<Hunk>> hunks_;
  std::map<std::string, std::optional<std::string>> holders_;
  std::map<std::pair<std::string, std::string>, bool> in_tree_;
};

// A range carried through one layer's hunks: every hunk is compared with the
// range as it was before that layer, and the shifts of the hunks wholly above
// it add up. The scenario keeps edits out of anchored ranges' overlaps.
Place carried(const Place& at, const std::vector<Hunk>& hunks) {
  std::int64_t shift = 0;
  for (const auto& h : hunks) {
    const std::int64_t d = std::int64_t{h.new_len} - h.old_len;
    const bool above = h.old_len == 0 ? at.start > h.old_start : h.old_start + h.old_len <= at.start;
    const bool below = h.old_len == 0 ? at.end <= h.old_start : at.end < h.old_start;
    if (above) shift += d;
    else if (!below && d != 0) ADD_FAILURE() << "the scenario resizes inside the anchored range of " << at.path;
  }
  return {at.path, static_cast<std::uint32_t>(at.start + shift), static_cast<std::uint32_t>(at.end + shift)};
}

// What the report should say of one anchor: one entry per layer blamed.
using Expected = std::vector<std::string>;

struct Judge {
  Layers& layers;
  bool worktree = true;  // false: `--staged`, the index is the deepest layer

  char layer_letter() const { return worktree ? 'W' : 'I'; }

  static std::string entry(const Recorded& r, const std::string& code, char layer, const std::string& moved_to = "") {
    return fmt::format("{} {} {} {} {}", r.vrel, r.address(), code, layer, moved_to.empty() ? "-" : moved_to);
  }

  // The text of a file in the deepest layer examined, for the searches.
  std::optional<std::string> layer_text(const std::string& path) const {
    const auto& files = worktree ? layers.work() : layers.index();
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }

  // Files the recorded text may have gone to: index entries other than the
  // anchor's own that are new since HEAD, or, with the anchor's path gone
  // from HEAD, missing from the newest commit that still held it; in path
  // order, each read in the deepest layer (work-tree files as they are).
  std::vector<std::string> candidates(const std::string& path) {
    const bool gone = !layers.head().count(path);
    const auto holder = gone ? layers.newest_holder(path) : std::nullopt;
    std::vector<std::string> out;
    for (const auto& [p, _] : layers.index()) {
      if (p == path) continue;
      if (!layers.head().count(p) || (holder && !layers.in_tree(*holder, p))) out.push_back(p);
    }
    return out;
  }

  std::optional<Place> elsewhere(const Recorded& r) {
    const std::uint32_t height = r.end - r.start + 1;
    for (const auto& p : candidates(r.path)) {
      auto text = layer_text(p);
      if (!text) continue;
      if (auto at = window_near(*text, height, r.text, 1)) return Place{p, *at, *at + height - 1};
    }
    return std::nullopt;
  }

  static std::string address(const Place& p) { return fmt::format("{}#L{}-L{}", p.path, p.start, p.end); }

  Expected range(const Recorded& r) {
    const auto& head = layers.head();
    const auto& index = layers.index();
    const auto& work = layers.work();
    const bool in_head = head.count(r.path) > 0;
    // Where the anchor lies in each layer. A file new since HEAD is found at
    // its own place where the index or the work tree holds it.
    std::optional<Place> at_head, at_index, at_work;
    if (in_head) {
      at_head = Place{r.path, r.start, r.end};
      if (index.count(r.path)) at_index = carried(*at_head, layers.hunks(r.path, true));
    } else if (index.count(r.path)) {
      at_index = Place{r.path, r.start, r.end};
    }
    if (at_index && work.count(r.path)) at_work = carried(*at_index, layers.hunks(r.path, false));
    if (!in_head && !at_index && work.count(r.path)) at_work = Place{r.path, r.start, r.end};
    if (!worktree) at_work.reset();
    const auto& current = worktree ? at_work : at_index;

    // The layers whose text at the anchor differs from the layer below.
    auto lines_at = [](const std::map<std::string, std::string>& files, const Place& p) {
      return slice(lines_of(files.at(p.path)), p.start, p.end);
    };
    std::vector<char> sources;
    if (worktree && at_index && (!at_work || lines_at(work, *at_work) != lines_at(index, *at_index)))
      sources.push_back('W');
    if (at_head && (!at_index || lines_at(index, *at_index) != lines_at(head, *at_head))) sources.push_back('I');
    if (!at_head || !holds(head.at(r.path), r.start, r.end, r.text)) sources.push_back('H');
    auto blamed = [&](std::optional<char> first) {
      Expected out;
      for (char s : sources) out.push_back(entry(r, "CHANGED", s));
      if (sources.empty()) out.push_back(entry(r, "CHANGED", first.value_or(layer_letter())));
      return out;
    };
    const std::optional<char> first = sources.empty() ? std::nullopt : std::optional(sources.front());

    if (!current) {
      if (auto found = elsewhere(r)) return {entry(r, "MOVED", layer_letter(), address(*found))};
      if (in_head) {
        ADD_FAILURE() << "the scenario needs near matches for " << r.address();
        return {};
      }
      return {entry(r, "DELETED", '-')};
    }
    const std::string& text = worktree ? work.at(current->path) : index.at(current->path);
    // Recorded for text the work tree holds and HEAD does not hold yet.
    const bool work_holds = work.count(r.path) && holds(work.at(r.path), r.start, r.end, r.text);
    const bool head_holds = in_head && !head.at(r.path).empty() && holds(head.at(r.path), r.start, r.end, r.text);
    if (work_holds && !head_holds) return {entry(r, "RESOLVED_PENDING_COMMIT", '-')};
    if (worktree && current->path == r.path && holds(text, r.start, r.end, r.text)) return {};
    if (holds(text, current->start, current->end, r.text)) {
      if (current->start == r.start && current->end == r.end) return {};
      return {entry(r, "MOVED", first.value_or('-'), address(*current))};
    }
    const std::uint32_t height = r.end - r.start + 1;
    if (auto at = window_near(text, height, r.text, r.start))
      return {entry(r, "MOVED", first.value_or(layer_letter()), address({current->path, *at, *at + height - 1}))};
    if (auto found = elsewhere(r)) return {entry(r, "MOVED", layer_letter(), address(*found))};
    // A file HEAD holds that became shorter than the anchor lost it; a file
    // new since HEAD is still there, changed.
    if (lines_of(text).size() < r.start && in_head) return {entry(r, "DELETED", '-')};
    return blamed(first);
  }

  Expected whole(const Recorded& r) {
    auto at = [&](const std::map<std::string, std::string>& files) -> std::optional<std::string> {
      auto it = files.find(r.path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    const auto head = at(layers.head()), index = at(layers.index()), work = at(layers.work());
    const auto& current = worktree ? work : index;
    if (current && *current == r.text) return {};
    // Each layer against the one directly below, HEAD against the record.
    std::vector<char> sources;
    if (worktree && work != index) sources.push_back('W');
    if (index != head) sources.push_back('I');
    if (head != r.text) sources.push_back('H');
    for (const auto& p : candidates(r.path))
      if (layer_text(p) == r.text) return {entry(r, "MOVED", sources.front(), p)};
    if (!current && !head) return {entry(r, "DELETED", '-')};
    Expected out;
    for (char s : sources) out.push_back(entry(r, "CHANGED", s));
    return out;
  }

  Expected operator()(const Recorded& r) { return r.whole() ? whole(r) : range(r); }
};

// The report's findings in the judgement's terms.
Expected reported(const std::string& json_text) {
  auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return {"unparsable: " + json_text};
  auto address = [](const nlohmann::json& at) {
    const auto& e = at["extent"];
    if (e["kind"] == "lines")
      return fmt::format("{}#L{}-L{}", at["path"].get<std::string>(), e["start"].get<int>(), e["end"].get<int>());
    return at["path"].get<std::string>();
  };
  Expected out;
  for (const auto& f : doc["findings"]) {
    const std::string source = f["source"].is_null() ? "-" : f["source"].get<std::string>();
    out.push_back(fmt::format("{} {} {} {} {}", f["vrel"].get<std::string>(), address(f["anchored"]),
                              f["status"]["code"].get<std::string>(), source == "-" ? '-' : source.front(),
                              f["moved_to"].is_null() ? "-" : address(f["moved_to"])));
  }
  return out;
}

const std::string kApi =
    "#pragma once\n// section A\nint a_open(void);\nint a_close(void);\n"
    "// section B\nint b_read(void);\nint b_write(void);\n";
const std::string kA = "#include \"api.h\"\nint a_open(void) { return 0; }\nint a_close(void) { return 0; }\n";
const std::string kB = "#include \"api.h\"\nint b_read(void) { return 0; }\nint b_write(void) { return 0; }\n";
const std::string kUtil = "static int helper(void) {\n  return 1;\n}\nint util(void) {\n  return helper();\n}\n";
const std::string kReadme = "# Project\n\nUse a and b.\n";
const std::string kNotes = "n1\nn2\nn3\nn4\nn5\n";
const std::string kChanges = "1.0: first\n";

class Oracle : public ::testing::Test {
 protected:
  ScratchRepo repo;
  std::vector<Recorded> recorded;
  std::vector<std::string> untracked;  // work-tree files some anchor names

  void record(const std::string& vrel, const std::string& path, std::uint32_t start, std::uint32_t end,
              const std::string& text) {
    std::string address = start == 0 ? path : fmt::format("{}#L{}-L{}", path, start, end);
    ASSERT_EQ(repo.vrel({"add", vrel, address}).exit_code, 0) << address;
    recorded.push_back({vrel, path, start, end, start == 0 ? text : joined(slice(lines_of(text), start, end))});
  }

  // Every anchor judged here and by `stale`, in both layer modes, with the
  // caches off, cold and warm.
  void check(const std::string& state) {
    Layers layers(repo);
    for (const auto& p : untracked) layers.add_untracked(p);
    for (bool worktree : {true, false}) {
      Judge judge{layers, worktree};
      Expected want;
      bool drift = false;
      for (const auto& r : recorded) {
        for (auto& e : judge(r)) {
          drift = drift || e.find(" RESOLVED_PENDING_COMMIT ") == std::string::npos;
          want.push_back(std::move(e));
        }
      }
      std::sort(want.begin(), want.end());
      std::vector<std::string> args = {"stale", "--format", "json"};
      if (!worktree) args.push_back("--staged");
      // The result cache answers only runs that examine every layer.
      const std::vector<CacheMode> modes =
          worktree ? std::vector<CacheMode>{CacheMode::Off, CacheMode::Cold, CacheMode::Warm}
                   : std::vector<CacheMode>{CacheMode::Off};
      for (CacheMode mode : modes) {
        SCOPED_TRACE(state + (worktree ? "" : ", --staged") + " (" + testsupport::cache_mode_name(mode) + ")");
        auto run = testsupport::run_in_mode(repo, args, mode);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exit_code, drift ? 1 : 0);
        Expected got = run.out.empty() ? Expected{} : reported(run.out);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(fmt::format("{}", fmt::join(got, "\n")), fmt::format("{}", fmt::join(want, "\n")));
      }
    }
  }
};

TEST_F(Oracle, EveryVerdictOfAReplayedHistory) {
  repo.write("api.h", kApi);
  repo.write("a.c", kA);
  repo.write("b.c", kB);
  repo.write("util.c", kUtil);
  repo.write("README.md", kReadme);
  repo.write("LICENSE", "MIT\n");
  repo.write("notes.txt", kNotes);
  repo.write("CHANGES", kChanges);
  repo.commit_all("base");
  record("api", "api.h", 2, 4, kApi);
  record("api", "api.h", 5, 7, kApi);
  record("api", "api.h", 0, 0, kApi);
  record("impl", "a.c", 2, 3, kA);
  record("impl", "b.c", 2, 3, kB);
  record("util", "util.c", 4, 6, kUtil);
  record("util", "util.c", 0, 0, kUtil);
  record("docs", "README.md", 0, 0, kReadme);
  record("docs", "LICENSE", 0, 0, "MIT\n");
  record("docs", "notes.txt", 3, 4, kNotes);
  record("docs", "CHANGES", 0, 0, kChanges);
  repo.commit_all("vrels");
  check("recorded");

  // One branch splits the header into the two files that implement it.
  repo.git({"checkout", "-q", "-b", "split"});
  repo.write("a.c", "// section A\nint a_open(void);\nint a_close(void);\n" + kA);
  repo.write("b.c", "// section B\nint b_read(void);\nint b_write(void);\n" + kB);
  repo.git({"rm", "-q", "api.h"});
  repo.commit_all("split the header");
  check("header split");

  // The other renames a file, then edits the readme and adds lines above
  // the anchored notes.
  repo.git({"checkout", "-q", "main"});
  repo.git({"mv", "util.c", "utils.c"});
  repo.commit_all("rename");
  check("renamed");
  repo.write("README.md", kReadme + "Also c.\n");
  repo.write("notes.txt", "top 1\ntop 2\n" + kNotes);
  repo.commit_all("edits");
  check("edited");

  repo.git({"merge", "-q", "--no-edit", "split"});
  check("merged");

  // On top of the merge: a line above the notes and an edit below the
  // anchored place of b.c in the work tree, the readme's recorded text
  // staged back, the licence's deletion and the change log's rename staged,
  // a header of section B staged as a new file, the renamed file edited.
  repo.write("notes.txt", "pre\n" + repo.read("notes.txt"));
  repo.write("b.c", repo.read("b.c").replace(repo.read("b.c").find("int b_read(void) {"), 4, "long"));
  repo.write("README.md", kReadme);
  repo.git({"add", "README.md"});
  repo.git({"rm", "-q", "LICENSE"});
  repo.git({"mv", "CHANGES", "CHANGES.md"});
  repo.write("b.h", "// section B\nint b_read(void);\nint b_write(void);\n");
  repo.git({"add", "b.h"});
  repo.write("utils.c", repo.read("utils.c") + "// more\n");
  check("dirty");

  // New files: one only in the work tree, recorded before its first commit;
  // one staged, cut shorter than its anchor and staged again; an anchor past the end
  // of its file with the empty text's hash, written by hand.
  repo.write("extra.c", "e1\ne2\ne3\n");
  untracked.push_back("extra.c");
  record("new", "extra.c", 1, 2, "e1\ne2\ne3\n");
  record("new", "extra.c", 0, 0, "e1\ne2\ne3\n");
  repo.write("staged.c", "s1\ns2\ns3\ns4\ns5\n");
  repo.git({"add", "staged.c"});
  record("new", "staged.c", 4, 5, "s1\ns2\ns3\ns4\ns5\n");
  repo.write("staged.c", "s1\ns2\n");
  repo.git({"add", "staged.c"});
  repo.write(".vrel/past", "notes.txt#L100-L100 rk64:0000000000000000\n");
  recorded.push_back({"past", "notes.txt", 100, 100, ""});
  check("new files");

  repo.commit_all("everything");
  check("all committed");
}

}  // namespace
