#include "resolver/engine/state/engine_state.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "filters.hpp"
#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/text.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "resolver/layers/index_layer.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/status.hpp"
#include "resolver/layers/worktree_layer.hpp"
#include "scratch.hpp"
#include "sys/left_to_exit.hpp"

namespace resolver::engine {
namespace {

using testsupport::ScratchRepo;
using testsupport::describe;
using testsupport::make_anchor;
using testsupport::resolve_one;
using testsupport::rk64_of;
namespace fs = std::filesystem;

// Runs with PATH pointing at a directory whose `git` logs each start, so a
// test can tell whether the status probe ran. `real` keeps the real git
// behind the logger; without it every start fails.
class LoggingGit {
 public:
  explicit LoggingGit(bool real) {
    old_ = std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH")) : std::nullopt;
    std::string script = "#!/bin/sh\necho \"$@\" >> '" + (dir_.path() / "log").string() + "'\n";
    if (real) script += "exec /usr/bin/git \"$@\"\n";
    else script += "exit 127\n";
    testsupport::write_file(dir_.path() / "git", script);
    fs::permissions(dir_.path() / "git", fs::perms::owner_all);
    setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~LoggingGit() {
    if (old_) setenv("PATH", old_->c_str(), 1);
    else unsetenv("PATH");
  }
  std::string log() const { return testsupport::read_file(dir_.path() / "log"); }

 private:
  testsupport::TempDir dir_;
  std::optional<std::string> old_;
};

std::set<std::string> keys(const LayerDiffs& layer) {
  std::set<std::string> out;
  for (const auto& [k, v] : layer.entries) out.insert(k);
  return out;
}

void commit_files(ScratchRepo& r, std::initializer_list<std::pair<std::string, std::string>> files) {
  for (const auto& [path, text] : files) r.write(path, text);
  r.commit_all("init");
}

TEST(EngineState, BothLayersOffProbesNothing) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}});
  r.write("a.txt", "changed\n");
  auto repo = testsupport::open_handle(r);
  LoggingGit git(true);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {.worktree = false, .index = false}, 0.5);
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_EQ(git.log(), "");
  EXPECT_FALSE(s->picture.index_layer);
  EXPECT_FALSE(s->picture.worktree_layer);
  EXPECT_FALSE(s->picture.clean);
  EXPECT_TRUE(s->picture.conflicted_paths.empty());
  EXPECT_EQ(s->fuzzy_threshold, 0.5);
  EXPECT_EQ(s->picture.head, r.head());
  // With no layer examined every path is as HEAD has it.
  EXPECT_TRUE(s->anchor_path_is_layer_clean("a.txt"));
}

TEST(EngineState, WhatTheProbeReportsDecidesWhatIsRead) {
  struct Case {
    const char* name;
    void (*change)(ScratchRepo&);
    bool clean;
    std::set<std::string> index_paths, worktree_paths, conflicts;
  } cases[] = {
      {"clean", [](ScratchRepo&) {}, true, {}, {}, {}},
      {"untracked only", [](ScratchRepo& r) { r.write("new.txt", "n\n"); }, true, {}, {}, {}},
      {"unstaged edit", [](ScratchRepo& r) { r.write("a.txt", "a2\n"); }, false, {}, {"a.txt"}, {}},
      {"staged edit", [](ScratchRepo& r) {
         r.write("b.txt", "b2\n");
         r.git({"add", "b.txt"});
       }, false, {"b.txt"}, {}, {}},
      // The probe's rename records hide no work-tree change.
      {"staged rename", [](ScratchRepo& r) {
         r.git({"mv", "b.txt", "c.txt"});
         r.write("a.txt", "a2\n");
       }, false, {"b.txt", "c.txt"}, {"a.txt"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}, {"b.txt", "b\nsome more\nlines\n"}});
    c.change(r);
    auto repo = testsupport::open_handle(r);
    const auto expect_reads = [&](Result<EngineState>& s) {
      ASSERT_TRUE(s.ok()) << s.error().chain();
      EXPECT_EQ(s->picture.clean, c.clean);
      ASSERT_TRUE(s->picture.index_layer);
      ASSERT_TRUE(s->picture.worktree_layer);
      EXPECT_EQ(keys(*s->picture.index_layer), c.index_paths);
      EXPECT_EQ(keys(*s->picture.worktree_layer), c.worktree_paths);
      EXPECT_EQ(s->picture.conflicted_paths, c.conflicts);
      for (const auto& p : c.index_paths) EXPECT_FALSE(s->anchor_path_is_layer_clean(p)) << p;
      for (const auto& p : c.worktree_paths) EXPECT_FALSE(s->anchor_path_is_layer_clean(p)) << p;
      EXPECT_TRUE(s->warnings.empty());
    };
    auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    expect_reads(s);
    // Handed the probe's answer, a state reads the same without asking git.
    auto status = layers::read_layer_status(repo);
    ASSERT_TRUE(status.ok()) << status.error().chain();
    LoggingGit git(true);
    auto given = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95, *status);
    EXPECT_EQ(git.log().find("status"), std::string::npos) << git.log();
    expect_reads(given);
  }
}

// Past rename records the probe still names every path the work tree
// changed, so the state reads the layers where it says and gets what reading
// every file gives.
TEST(EngineState, MovesInTheProbeReadWhatTheFullScanReads) {
  const std::string moved = "moved\nblock\nof lines\n";
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> change;
  } cases[] = {
      {"staged rename, edited since", [](ScratchRepo& r) {
         r.git({"mv", "b.txt", "c.txt"});
         r.write("c.txt", "b\nsome more\nlines\nand one\n");
         r.write("a.txt", "a2\n");
       }},
      {"staged rename, a deletion beside it", [](ScratchRepo& r) {
         r.git({"mv", "b.txt", "c.txt"});
         fs::remove(r.root() / "a.txt");
       }},
      {"renamed in the work tree onto an intent-to-add path", [moved](ScratchRepo& r) {
         r.write("n.txt", moved);
         fs::remove(r.root() / "m.txt");
         r.git({"add", "-N", "n.txt"});
         r.git({"mv", "b.txt", "c.txt"});
       }},
      {"moved in the work tree onto another tracked file", [moved](ScratchRepo& r) {
         r.write("a.txt", moved);
         fs::remove(r.root() / "m.txt");
         r.git({"mv", "b.txt", "c.txt"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
    commit_files(r, {{"a.txt", "a\n"}, {"b.txt", "b\nsome more\nlines\n"}, {"m.txt", moved}});
    c.change(r);
    auto repo = testsupport::open_handle(r);
    auto probe = layers::read_layer_status(repo);
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(probe->unreliable && probe->only_moves);
    auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    ASSERT_TRUE(s.ok()) << s.error().chain();
    std::vector<std::string> warnings;
    auto index = layers::read_index_layer(repo, warnings);
    auto worktree = layers::read_worktree_layer(repo, warnings);
    ASSERT_TRUE(index.ok() && worktree.ok());
    EXPECT_FALSE(s->picture.clean);
    EXPECT_EQ(*s->picture.index_layer, *index);
    EXPECT_EQ(*s->picture.worktree_layer, *worktree);
    EXPECT_FALSE(s->picture.worktree_layer->entries.empty());
  }
}

TEST(EngineState, OneLayerOnReadsOnlyThatLayer) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
  r.write("a.txt", "a2\n");
  r.write("b.txt", "b2\n");
  r.git({"add", "b.txt"});
  auto repo = testsupport::open_handle(r);
  auto index_only = EngineState::new_with_fuzzy_threshold(repo, {.worktree = false, .index = true}, 0.95);
  ASSERT_TRUE(index_only.ok());
  EXPECT_FALSE(index_only->picture.worktree_layer);
  EXPECT_EQ(keys(*index_only->picture.index_layer), std::set<std::string>{"b.txt"});
  EXPECT_TRUE(index_only->anchor_path_is_layer_clean("a.txt"));
  auto worktree_only = EngineState::new_with_fuzzy_threshold(repo, {.worktree = true, .index = false}, 0.95);
  ASSERT_TRUE(worktree_only.ok());
  EXPECT_FALSE(worktree_only->picture.index_layer);
  EXPECT_EQ(keys(*worktree_only->picture.worktree_layer), std::set<std::string>{"a.txt"});
  EXPECT_TRUE(worktree_only->anchor_path_is_layer_clean("b.txt"));
}

TEST(EngineState, ConflictedPathsAreRead) {
  ScratchRepo r;
  r.merge_conflict("f.txt", "base\n", "ours\n", "theirs\n");
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_EQ(s->picture.conflicted_paths, std::set<std::string>{"f.txt"});
  EXPECT_FALSE(s->anchor_path_is_layer_clean("f.txt"));
}

TEST(EngineState, FailedProbeFallsBackToTheFullScan) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}});
  r.write("a.txt", "b\n");  // the same size: only Git can tell whether it changed
  auto repo = testsupport::open_handle(r);
  LoggingGit git(false);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_NE(git.log(), "");  // the probe was tried
  EXPECT_FALSE(s->picture.clean);
  EXPECT_EQ(keys(*s->picture.worktree_layer), std::set<std::string>{"a.txt"});
}

TEST(EngineState, BadRepositoriesFailConstruction) {
  ScratchRepo unborn;
  auto u = testsupport::open_handle(unborn);
  auto s = EngineState::new_with_fuzzy_threshold(u, {}, 0.95);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain().rfind("git: resolve HEAD: ", 0), 0u) << s.error().chain();

  // A bare repository has a HEAD but no work tree to compare.
  ScratchRepo source;
  commit_files(source, {{"a.txt", "a\n"}});
  testsupport::TempDir dir;
  auto bare = testsupport::open_bare_clone(source, dir);
  auto b = EngineState::new_with_fuzzy_threshold(bare, {}, 0.95);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().chain(), "git: bare repositories are not supported");
}

TEST(EngineState, FinishPutsTheIndexChangeWarningFirst) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}});
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(s.ok());
  s->warnings.push_back("warning: from a layer");
  s->session.warnings.push_back("warning: from the session");
  r.write("b.txt", "b\n");
  r.git({"add", "b.txt"});
  EXPECT_EQ(s->closing_warnings(repo),
            (std::vector<std::string>{"warning: index changed during stale; consider re-running",
                                      "warning: from a layer", "warning: from the session"}));
}

TEST(EngineState, SourceLayersSeedALaterPass) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}});
  r.write("a.txt", "a2\n");
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(s.ok());
  s->filter_attribute_value(repo, "a.txt");
  SourceLayers layers = std::move(*s).finish_retaining_layers(repo);
  EXPECT_EQ(keys(*layers.worktree_layer), std::set<std::string>{"a.txt"});

  // Nothing is probed again; memo tables start empty.
  const std::string head = r.head();
  LoggingGit git(false);
  EngineState again = EngineState::from_source_layers(repo, std::move(layers), 0.7);
  EXPECT_EQ(git.log(), "");
  EXPECT_EQ(again.picture.head, head);
  EXPECT_EQ(again.fuzzy_threshold, 0.7);
  EXPECT_EQ(keys(*again.picture.worktree_layer), std::set<std::string>{"a.txt"});
  again.filter_attribute_value(repo, "a.txt");
  EXPECT_EQ(again.session.filter_attr_misses, 1u);
  EXPECT_TRUE(again.picture.index_trailer);
}

TEST(EngineState, FilterAttributesAreLookedUpOncePerPath) {
  ScratchRepo r;
  commit_files(r, {{".gitattributes", "*.x filter=nowhere\n*.p filter=proc\n*.l filter=lfs\n*.u filter=unset\n"},
                      {"a.x", "a\n"},
                      {"a.p", "p\n"},
                      {"a.l", "l\n"},
                      {"a.u", "u\n"},
                      {"a.txt", "t\n"}});
  r.git({"config", "filter.proc.process", "cat"});
  r.git({"config", "filter.nowhere.smudge", "cat"});
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {.worktree = false, .index = false}, 0.95);
  ASSERT_TRUE(s.ok());
  // A driver set up without a process cannot be applied; one nobody set up
  // is no filter at all.
  EXPECT_EQ(s->filter_short_circuit(repo, "a.x"), std::optional<std::string>("nowhere"));
  EXPECT_EQ(s->filter_short_circuit(repo, "a.p"), std::nullopt);
  EXPECT_EQ(s->filter_short_circuit(repo, "a.l"), std::nullopt);
  EXPECT_EQ(s->filter_short_circuit(repo, "a.u"), std::nullopt);
  EXPECT_EQ(s->filter_attribute_value(repo, "a.u"), std::nullopt);
  EXPECT_EQ(s->filter_short_circuit(repo, "a.txt"), std::nullopt);
  EXPECT_TRUE(s->is_lfs_path_memo(repo, "a.l"));
  EXPECT_FALSE(s->is_lfs_path_memo(repo, "a.x"));
  EXPECT_EQ(s->session.filter_attr_misses, 5u);
  EXPECT_EQ(s->session.filter_attr_hits, 3u);
}

// One blob read at paths that take it differently, in turns: an LFS
// pointer is replaced at an LFS path (here by nothing, the object is not
// fetched) and is its own text elsewhere. Each answer is its path's.
TEST(EngineState, ABlobAskedForAtPathsInTurnsIsEachPathsOwn) {
  const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                              "\nsize 3\n";
  ScratchRepo r;
  commit_files(r, {{".gitattributes", "*.l filter=lfs\n"}, {"p.l", pointer}, {"p.txt", pointer}});
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {.worktree = false, .index = false}, 0.95);
  ASSERT_TRUE(s.ok());
  const std::string blob = r.git({"rev-parse", "HEAD:p.txt"}).substr(0, 40);
  for (int round = 0; round < 2; ++round) {
    for (const std::string path : {"p.l", "p.txt", "p.txt", "p.l"}) {
      SCOPED_TRACE(path);
      const bool lfs = path == "p.l";
      EXPECT_EQ(s->filter_attribute_value(repo, path), lfs ? std::optional<std::string>("lfs") : std::nullopt);
      const TextRead read = s->blob_text(repo, blob, path);
      EXPECT_EQ(read.unavailable.has_value(), lfs);
      ASSERT_EQ(read.text != nullptr, !lfs);
      if (!lfs) {
        EXPECT_EQ(read.text->bytes(), pointer);
      }
      EXPECT_EQ(s->index_entries_at(repo, path).size(), 1u);
      EXPECT_TRUE(s->index_entries_at(repo, path + "x").empty());
    }
  }
}

// Staged blobs whose texts the read-ahead workers made answer as blobs read
// when asked: at an LFS path a pointer gives way to its object (here not
// fetched) whichever path the worker made the text for, invalid UTF-8 is
// replaced in the text and kept in the bytes, and no line table counts as
// asked for before it is.
TEST(EngineState, TextsMadeAheadAreThoseReadWhenAsked) {
  const std::string pointer = "version https://git-lfs.github.com/spec/v1\noid sha256:" + std::string(64, 'a') +
                              "\nsize 3\n";
  for (const auto& order : {std::vector<std::string>{"p.l", "p.txt", "bad.txt", "a.txt"},
                            std::vector<std::string>{"p.txt", "p.l", "a.txt", "bad.txt"}}) {
    SCOPED_TRACE(order.front());
    ScratchRepo r;
    commit_files(r, {{".gitattributes", "*.l filter=lfs\n"},
                     {"p.l", pointer},
                     {"p.txt", pointer},
                     {"bad.txt", "a\xff\nb\n"},
                     {"a.txt", "one\ntwo\n"}});
    auto repo = testsupport::open_handle(r);
    auto ahead = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    auto asked = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    ASSERT_TRUE(ahead.ok() && asked.ok());
    std::vector<const std::string*> paths;
    for (const auto& p : order) paths.push_back(&p);
    ahead->read_ahead(repo, paths);
    ahead->wait_for_read_ahead();
    for (const auto& path : order) {
      SCOPED_TRACE(path);
      const std::string blob = r.git({"rev-parse", "HEAD:" + path}).substr(0, 40);
      const TextRead got = ahead->blob_text(repo, blob, path);
      const TextRead want = asked->blob_text(repo, blob, path);
      EXPECT_EQ(got.unavailable.has_value(), want.unavailable.has_value());
      ASSERT_EQ(got.text != nullptr, want.text != nullptr);
      if (want.text) {
        EXPECT_EQ(got.text->bytes(), want.text->bytes());
        EXPECT_FALSE(got.text->built());
        ASSERT_TRUE(got.text->get() && want.text->get());
        EXPECT_EQ(got.text->get()->line_count(), want.text->get()->line_count());
      }
      std::optional<anchor::UnavailableReason> got_unavailable, want_unavailable;
      auto got_bytes = ahead->blob_bytes(repo, blob, path, got_unavailable);
      auto want_bytes = asked->blob_bytes(repo, blob, path, want_unavailable);
      ASSERT_TRUE(got_bytes.ok() && want_bytes.ok());
      EXPECT_EQ(*got_bytes, *want_bytes);
      EXPECT_EQ(got_unavailable.has_value(), want_unavailable.has_value());
    }
    EXPECT_EQ(ahead->blob_text(repo, r.git({"rev-parse", "HEAD:p.l"}).substr(0, 40), "p.l").text, nullptr);
    std::move(*ahead).finish(repo);
    std::move(*asked).finish(repo);
  }
}

// Memos handed over to the process's exit: what was read before stays
// readable, and the state answers as before from tables of its own, asking
// the repository again.
TEST(EngineState, MemosLeftToTheExitKeepEarlierReadsAndAnswerTheSame) {
  ScratchRepo r;
  commit_files(r, {{".gitattributes", "*.l filter=lfs\n"}, {"a.txt", "one\ntwo\n"}, {"b.l", "x\n"}});
  r.write("a.txt", "one\ntwo\nthree\n");
  auto repo = testsupport::open_handle(r);
  auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(s.ok());
  const std::string blob = r.git({"rev-parse", "HEAD:a.txt"}).substr(0, 40);
  const TextRead head = s->blob_text(repo, blob, "a.txt");
  auto work = s->worktree_text(repo, "a.txt");
  ASSERT_TRUE(head.text && work.ok() && work->text);
  EXPECT_TRUE(s->is_lfs_path_memo(repo, "b.l"));
  const std::uint64_t misses = s->session.filter_attr_misses;

  sys::leave_memory_to_exit(true);  // as the entry point asks
  s->leave_memos_to_exit();
  sys::leave_memory_to_exit(false);
  EXPECT_EQ(head.text->bytes(), "one\ntwo\n");
  EXPECT_EQ(work->text->bytes(), "one\ntwo\nthree\n");
  const TextRead head_again = s->blob_text(repo, blob, "a.txt");
  auto work_again = s->worktree_text(repo, "a.txt");
  ASSERT_TRUE(head_again.text && work_again.ok() && work_again->text);
  EXPECT_NE(head_again.text, head.text);
  EXPECT_EQ(head_again.text->bytes(), head.text->bytes());
  EXPECT_EQ(work_again->text->bytes(), work->text->bytes());
  EXPECT_TRUE(s->is_lfs_path_memo(repo, "b.l"));
  EXPECT_GT(s->session.filter_attr_misses, misses);
}

// The work-tree text of a file the status probe found unchanged comes from
// the index blob. Resolving with that shortcut and with every file read must
// agree whatever the file's attributes and index flags, and the shortcut
// must stay away from what the probe does not vouch for.
TEST(EngineState, UntouchedFilesResolveAsWhenReadFromTheWorkTree) {
  const std::string text = "one\ntwo\nthree\nfour\n";
  const std::string crlf = "one\r\ntwo\r\nthree\r\nfour\r\n";
  auto same_size_edit = [](ScratchRepo& r, const std::string& path) {
    // Same size, same modification time: only the content tells.
    const auto file = r.root() / path;
    const auto when = fs::last_write_time(file);
    std::string now = r.read(path);
    now[0] = now[0] == 'X' ? 'Y' : 'X';
    r.write(path, now);
    fs::last_write_time(file, when);
  };
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> set_up;  // commits the base; may change things after
    std::set<std::string> vouched;             // texts expected from the index
  } cases[] = {
      {"plain files, one edited, one staged", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}, {"b.txt", text}, {"c.txt", text}});
         r.write("b.txt", "zero\n" + text);
         r.write("c.txt", "one\nTWO\nthree\nfour\n");
         r.git({"add", "c.txt"});
       }, {"a.txt", "c.txt"}},
      {"eol=crlf: CRLF in the work tree, LF stored", [&](ScratchRepo& r) {
         commit_files(r, {{".gitattributes", "*.txt text eol=crlf\n"}, {"a.txt", crlf}});
       }, {"a.txt"}},
      {"CRLF stored before text=auto was set", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", crlf}});
         r.write(".gitattributes", "*.txt text=auto\n");
         r.commit_all("attributes");
       }, {}},
      {"expanded $Id: stored", [&](ScratchRepo& r) {
         r.write("a.c", "$Id: stored $\n" + text);
         // Old enough that adding the attribute does not make Git look again.
         fs::last_write_time(r.root() / "a.c", fs::last_write_time(r.root() / "a.c") - std::chrono::seconds(10));
         commit_files(r, {{"b.c", text}});
         r.write(".gitattributes", "*.c ident\n");
         r.commit_all("attributes");
       }, {"b.c"}},
      {"core.autocrlf=true", [&](ScratchRepo& r) {
         r.git({"config", "core.autocrlf", "true"});
         commit_files(r, {{"a.txt", crlf}, {"b.txt", text}, {"c.txt", "mixed\r\nline\nends\n"}});
       }, {"a.txt", "b.txt", "c.txt"}},
      {"core.autocrlf written without a value, which Git reads as true", [&](ScratchRepo& r) {
         r.write(".git/config", r.read(".git/config") + "[core]\n\tautocrlf\n");
         commit_files(r, {{"a.txt", crlf}, {"b.txt", text}});
       }, {"a.txt", "b.txt"}},
      {"attributes that convert nothing", [&](ScratchRepo& r) {
         commit_files(r, {{".gitattributes", "*.txt diff -text\n"}, {"a.txt", crlf}, {"b.txt", text}});
       }, {"b.txt"}},
      {"ident expanded in the work tree", [&](ScratchRepo& r) {
         commit_files(r, {{".gitattributes", "*.c ident\n"}, {"a.c", "$Id$\n" + text}});
         fs::remove(r.root() / "a.c");
         r.git({"checkout", "--", "a.c"});
       }, {"a.c"}},
      {"working-tree-encoding", [&](ScratchRepo& r) {
         commit_files(r, {{".gitattributes", "*.u16 working-tree-encoding=UTF-16LE\n"},
                          {"a.u16", std::string("o\0n\0e\0\n\0t\0w\0o\0\n\0", 16)}});
       }, {"a.u16"}},
      {"process filter", [&](ScratchRepo& r) {
         r.git({"config", "filter.rot.process", testsupport::fixture_filter("rot13")});
         commit_files(r, {{".gitattributes", "*.r filter=rot\n"}, {"a.r", text}, {"b.r", text}});
         r.write("b.r", "zero\n" + text);
       }, {}},
      {"Git LFS", [&](ScratchRepo& r) {
         r.git({"lfs", "install", "--local"});
         r.git({"lfs", "track", "*.bin"});
         commit_files(r, {{"a.bin", text}, {"b.bin", text}});
         r.write("b.bin", "zero\n" + text);
       }, {}},
      {"racily clean: edited within the index's second", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}, {"b.txt", text}});
         same_size_edit(r, "a.txt");
       }, {"b.txt"}},
      {"skip-worktree, edited", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}});
         r.git({"update-index", "--skip-worktree", "a.txt"});
         r.write("a.txt", "zero\n" + text);
       }, {}},
      {"skip-worktree, removed", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}});
         r.git({"update-index", "--skip-worktree", "a.txt"});
         fs::remove(r.root() / "a.txt");
       }, {}},
      {"assume-unchanged, edited", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}});
         r.git({"update-index", "--assume-unchanged", "a.txt"});
         same_size_edit(r, "a.txt");
       }, {}},
      {"intent to add", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}});
         r.write("b.txt", text);
         r.git({"add", "-N", "b.txt"});
       }, {"a.txt"}},
      {"conflicted", [&](ScratchRepo& r) {
         commit_files(r, {{"a.txt", text}});
         r.merge_conflict("b.txt", text, "ours\n" + text, "theirs\n" + text);
       }, {"a.txt"}},
      {"mode change only", [&](ScratchRepo& r) {
         commit_files(r, {{"a.sh", text}});
         fs::permissions(r.root() / "a.sh", fs::perms::owner_exec, fs::perm_options::add);
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
    c.set_up(r);
    auto repo = testsupport::open_handle(r);
    auto vouching = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    auto reading = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95, {.worktree_text = false});
    ASSERT_TRUE(vouching.ok() && reading.ok());
    auto entries = git::index_entries(repo);
    ASSERT_TRUE(entries.ok());
    std::set<std::string> paths;
    for (const auto& e : *entries)
      if (e.path != ".gitattributes") paths.insert(e.path);
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      auto head = r.git_result({"show", "HEAD:" + path});
      const std::string base = head.exit_code == 0 ? head.out : text;
      // The whole file also as its own bytes, which differ from the stored
      // ones where Git converts them.
      const std::string raw = fs::is_regular_file(fs::symlink_status(r.root() / path)) ? r.read(path) : text;
      for (const auto& anchor : {make_anchor(path, 0, 0, rk64_of(base)), make_anchor(path, 0, 0, rk64_of(raw)),
                                 make_anchor(path, 2, 3, rk64_of(base, 2, 3)),
                                 make_anchor(path, 1, 1, rk64_of(base, 1, 1))}) {
        auto fast = resolve_one(repo, *vouching, anchor);
        auto full = resolve_one(repo, *reading, anchor);
        ASSERT_TRUE(fast.ok() && full.ok());
        EXPECT_EQ(describe(*fast), describe(*full));
        EXPECT_TRUE(*fast == *full);
      }
      // Which texts came from the index.
      auto read = vouching->worktree_text(repo, path);
      ASSERT_TRUE(read.ok());
      auto at = vouching->index_entries_at(repo, path);
      const bool from_index =
          at.size() == 1 && read->text && read->text == vouching->blob_text(repo, git::to_hex(at[0].oid), path).text;
      EXPECT_EQ(from_index, c.vouched.count(path) == 1);
    }
    std::move(*vouching).finish(repo);
    std::move(*reading).finish(repo);
  }
}

// Where the probe found the index equal to HEAD, HEAD blob ids come from the
// index entries. They must be HEAD's whatever the index holds, anchors must
// resolve as with every id looked up in HEAD's tree, and the tree must still
// be asked where the index cannot stand for HEAD.
TEST(EngineState, HeadBlobIdsTakenFromTheIndexAreHeads) {
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> change;  // after the base commit
    bool from_index;                            // whether files skip the tree lookup
  } cases[] = {
      {"clean", [](ScratchRepo&) {}, true},
      {"unstaged edit", [](ScratchRepo& r) { r.write("a.txt", "edited\n"); }, true},
      {"intent to add", [](ScratchRepo& r) {
         r.write("new.txt", "new\n");
         r.git({"add", "-N", "new.txt"});
       }, true},
      {"staged edit", [](ScratchRepo& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
       }, false},
      {"staged removal", [](ScratchRepo& r) { r.git({"rm", "-q", "--cached", "d/b.txt"}); }, false},
      {"conflicted", [](ScratchRepo& r) { r.merge_conflict("c.txt", "base\n", "ours\n", "theirs\n"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
    commit_files(r, {{"a.txt", "a\n"}, {"d/b.txt", "b\n"}});
    fs::create_symlink("a.txt", r.root() / "link");
    r.git({"update-index", "--add", "--cacheinfo", "160000," + r.git({"rev-parse", "HEAD"}).substr(0, 40) + ",sub"});
    r.git({"add", "link"});
    r.git({"commit", "-q", "-m", "link and submodule"});
    c.change(r);
    auto repo = testsupport::open_handle(r);
    auto fast = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    auto slow = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95, {.head_blobs = false});
    ASSERT_TRUE(fast.ok() && slow.ok());
    for (const std::string path : {"a.txt", "d/b.txt", "link", "sub", "d", "new.txt", "c.txt", "missing", "a.txt/x"}) {
      SCOPED_TRACE(path);
      auto head = r.git_result({"rev-parse", "--verify", "-q", "HEAD:" + path});
      const auto want = head.exit_code == 0 ? std::optional(head.out.substr(0, 40)) : std::nullopt;
      auto quick = fast->head_blob_at(repo, path);
      auto looked_up = slow->head_blob_at(repo, path);
      ASSERT_TRUE(quick.ok() && looked_up.ok());
      EXPECT_EQ(*quick, want);
      EXPECT_EQ(*looked_up, want);
    }
    // Anchors, whose place at HEAD starts from these ids, resolve alike.
    for (const std::string path : {"a.txt", "d/b.txt", "c.txt", "new.txt"}) {
      SCOPED_TRACE(path);
      const auto anchor = make_anchor(path, 1, 1, rk64_of(path == "d/b.txt" ? "b\n" : "a\n", 1, 1));
      auto quick = resolve_one(repo, *fast, anchor);
      auto looked_up = resolve_one(repo, *slow, anchor);
      ASSERT_TRUE(quick.ok() && looked_up.ok());
      EXPECT_EQ(describe(*quick), describe(*looked_up));
      EXPECT_TRUE(*quick == *looked_up);
    }
    // The tree was asked only where the index could not answer.
    const auto& memo = fast->session.head_blob_memo;
    for (const std::string path : {"a.txt", "link", "sub"})
      EXPECT_EQ(memo.count({fast->picture.head, path}), c.from_index ? 0u : 1u) << path;
    EXPECT_EQ(memo.count({fast->picture.head, "d"}), 1u);
    EXPECT_EQ(memo.count({fast->picture.head, "new.txt"}), 1u);
    std::move(*fast).finish(repo);
    std::move(*slow).finish(repo);
  }
}

// HEAD may move between reading the pass's state and walking history: the
// place at HEAD is then the walk's, looked up in that commit's own tree.
TEST(EngineState, AWalkFromAnotherHeadLooksInItsOwnTree) {
  const std::string text = "one\ntwo\nthree\nfour\n";
  ScratchRepo r;
  commit_files(r, {{"a.txt", text}, {"b.txt", text}});
  auto repo = testsupport::open_handle(r);
  auto before = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(before.ok());
  r.git({"rm", "-q", "a.txt"});
  r.git({"commit", "-q", "-m", "a.txt goes"});
  const std::string moved = r.git({"rev-parse", "HEAD"}).substr(0, 40);
  auto gone = resolve_one(repo, *before, make_anchor("a.txt", 2, 3, rk64_of(text, 2, 3)));
  ASSERT_TRUE(gone.ok()) << gone.error().chain();
  EXPECT_FALSE(std::holds_alternative<anchor::status::Fresh>(gone->status)) << describe(*gone);
  auto kept = resolve_one(repo, *before, make_anchor("b.txt", 2, 3, rk64_of(text, 2, 3)));
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(std::holds_alternative<anchor::status::Fresh>(kept->status)) << describe(*kept);
  // The walk's HEAD was asked about each path; a.txt is not there.
  const auto& memo = before->session.head_blob_memo;
  ASSERT_EQ(memo.count({moved, "a.txt"}), 1u);
  EXPECT_FALSE(memo.at({moved, "a.txt"}).has_value());
  EXPECT_EQ(memo.count({moved, "b.txt"}), 1u);
  std::move(*before).finish(repo);
}

// Index entries found by path are those of the copied list, whatever they
// are (stages of a conflict, a link, a submodule, an intent to add), also
// where a path is not UTF-8 and the copies spell it otherwise.
TEST(EngineState, IndexEntriesAtAreThoseOfTheCopiedList) {
  for (const bool odd_name : {false, true}) {
    SCOPED_TRACE(odd_name ? "a path that is not UTF-8" : "UTF-8 paths");
    ScratchRepo r;
    commit_files(r, {{"a.txt", "a\n"}, {"d/b.txt", "b\n"}});
    fs::create_symlink("a.txt", r.root() / "link");
    r.git({"update-index", "--add", "--cacheinfo", "160000," + r.git({"rev-parse", "HEAD"}).substr(0, 40) + ",sub"});
    r.git({"add", "link"});
    r.write("new.txt", "new\n");
    r.git({"add", "-N", "new.txt"});
    if (odd_name) {
      r.write("bad\xff.txt", "odd\n");
      r.git({"add", "bad\xff.txt"});
    }
    r.merge_conflict("c.txt", "base\n", "ours\n", "theirs\n");
    auto repo = testsupport::open_handle(r);
    auto s = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    ASSERT_TRUE(s.ok());
    const auto* copies = s->index_entries(repo);
    ASSERT_TRUE(copies);
    std::set<std::string> paths{"missing", "d", "a.txt/x"};
    for (const auto& e : *copies) paths.insert(e.path);
    EXPECT_EQ(paths.count(git::utf8_lossy("bad\xff.txt")), odd_name ? 1u : 0u);
    for (const auto& path : paths) {
      SCOPED_TRACE(path);
      std::vector<git::IndexEntrySnapshot> want;
      for (const auto& e : *copies)
        if (e.path == path) want.push_back(e);
      std::vector<git::IndexEntrySnapshot> got;
      for (const auto& e : s->index_entries_at(repo, path))
        got.push_back({std::string(e.path_view()), e.oid, static_cast<std::uint16_t>(e.mode), e.stage,
                       e.skip_worktree, e.intent_to_add, e.assume_unchanged});
      EXPECT_EQ(got, want);
    }
    std::move(*s).finish(repo);
  }
}

// The entries `read_ahead` found for its paths answer `index_entries_at`
// for the anchor the pass has come to: in the planned order, with other
// paths asked about between, after the pass strays from the plan and comes
// back to it, and, once the read-ahead ended, looked up afresh. Every answer
// is the one a lookup gives.
TEST(EngineState, EntriesFoundAheadAnswerInThePassOrder) {
  ScratchRepo r;
  commit_files(r, {{"a.txt", "a\n"}, {"c.txt", "c\n"}, {"d/b.txt", "b\n"}});
  auto repo = testsupport::open_handle(r);
  auto ahead = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  auto asked = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(ahead.ok() && asked.ok());
  const std::vector<std::string> given{"a.txt", "missing", "d/b.txt", "a.txt", "c.txt", "d", "c.txt", "x", "d/b.txt"};
  std::vector<const std::string*> paths;
  for (const auto& p : given) paths.push_back(&p);
  ahead->read_ahead(repo, paths);
  const auto shown = [](std::span<const git::IndexEntryView> at) {
    std::vector<std::string> out;
    for (const auto& e : at) out.push_back(std::string(e.path_view()) + " " + git::to_hex(e.oid));
    return out;
  };
  // The anchors the pass comes to, each a copy of its path: "c.txt" out of
  // turn and "zzz" are strays; each is asked about, then another path, then
  // it again.
  const std::vector<std::string> pass{"a.txt", "missing", "c.txt", "d/b.txt", "a.txt",   "c.txt",
                                      "zzz",   "d",       "c.txt", "x",       "d/b.txt", "a.txt"};
  for (const bool ended : {false, true}) {
    if (ended) ahead->end_read_ahead();
    for (const std::string& path : pass) {
      SCOPED_TRACE(path + (ended ? " (ended)" : ""));
      ahead->begin_anchor(path);
      for (const std::string& asking : {path, std::string("d/b.txt"), path})
        EXPECT_EQ(shown(ahead->index_entries_at(repo, asking)), shown(asked->index_entries_at(repo, asking)));
    }
  }
  std::move(*ahead).finish(repo);
  std::move(*asked).finish(repo);
}

}  // namespace
}  // namespace resolver::engine
