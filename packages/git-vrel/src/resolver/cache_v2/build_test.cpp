/*
 * Checks that a committed baseline put together with shortcuts has the same stored form as one
 * resolved wholly against HEAD. One scratch repository is driven through a list of states, each
 * built on the one before. For each state the fixture loads the committed records, runs an
 * uncached scan, derives the vrels that need no resolving, and compares the resulting builds after
 * cutting them down to non-Fresh rows and counts. It returns the derived names, so the test also
 * pins how far the shortcut reaches.
 */
#include "resolver/cache_v2/build.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "resolver/cache_v2/dto.hpp"
#include "resolver/cache_v2/test_corpus.hpp"
#include "scratch.hpp"
#include "vrel_files.hpp"

namespace resolver::cache_v2::build {
namespace {

using testsupport::anchor_over;
using testsupport::ScratchRepo;

using testing::kA;
using testing::kB;

// What the database keeps of a baseline: every anchor that is not Fresh,
// with its vrel and that vrel's place in the list, and the counts.
struct Stored {
  // The index is the vrel's place in the full list, all-Fresh vrels included, so a vrel lost or
  // misplaced earlier in the list shows in the rows after it.
  std::vector<std::pair<std::size_t, VrelResolved>> rows;
  dto::BaselineCounts counts;
  bool operator==(const Stored&) const = default;
};
Stored stored_form(const std::vector<VrelResolved>& vrels) {
  Stored out;
  // Counted from the untouched list: the loop below drops the Fresh anchors from its copies, and
  // their number survives nowhere else.
  out.counts = dto::count_anchors(vrels);
  for (std::size_t i = 0; i < vrels.size(); ++i) {
    VrelResolved v = vrels[i];
    std::erase_if(v.anchors, [](const AnchorResolved& a) {
      return std::holds_alternative<engine::anchor::status::Fresh>(a.status);
    });
    // A vrel left without anchors gives no row, so one listed as Fresh placeholders and one listed
    // with no anchors look the same here and differ in the counts alone.
    if (!v.anchors.empty()) out.rows.emplace_back(i, std::move(v));
  }
  return out;
}

// Text for failure messages. It leaves out some of what a row holds, so most checks compare the
// structs as well.
std::string describe(const Stored& s) {
  std::string out;
  for (const auto& [i, v] : s.rows) {
    out += std::to_string(i) + " " + v.name + "\n";
    for (const auto& a : v.anchors)
      out += "  " + a.anchor_id + " " + engine::anchor::status_text(a.status) +
             (a.current ? " now=" + a.current->path + " blob=" + a.current->blob.value_or("-") : "") + "\n";
  }
  return out + "fresh=" + std::to_string(s.counts.anchors_fresh) + " changed=" + std::to_string(s.counts.anchors_changed);
}

class BaselineFromPass : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_corpus(repo_); }

  // The baseline resolved against HEAD alone for every vrel, and the one
  // that takes what it can from the uncached pass: the same stored form.
  // Returns the vrels taken from the pass.
  std::set<std::string> expect_same_baseline(const std::string& state) {
    SCOPED_TRACE(state);
    // Opened anew for each state, so that no handle spans two steps of the test.
    auto handle = testsupport::open_handle(repo_);
    auto records = committed_vrel_records(handle, ".vrel");
    EXPECT_TRUE(records.ok()) << records.error().chain();
    // An EXPECT does not stop the function, so each result is tested again before it is
    // dereferenced.
    if (!records.ok()) return {};
    // Taken from a load of the work-tree files wherever their bytes are
    // HEAD's, the records are HEAD's all the same.
    auto loaded = vrel::read::load_all_vrels_in(handle, ".vrel", true);
    EXPECT_TRUE(loaded.ok()) << loaded.error().chain();
    if (loaded.ok()) {
      // With unequal sizes committed_vrel_records would fall back to reading all of HEAD, and the
      // comparison below would pass without trying the blob-id match.
      EXPECT_EQ(loaded->blob_ids.size(), loaded->vrels.size());
      auto from_load = committed_vrel_records(handle, ".vrel", &*loaded);
      EXPECT_TRUE(from_load.ok()) << from_load.error().chain();
      if (from_load.ok()) {
        EXPECT_TRUE(*from_load == *records);
      }
    }
    // The reference: with nothing fresh and nothing ahead, each record is resolved against HEAD.
    auto head_only = build_committed_vrels(handle, *records);
    EXPECT_TRUE(head_only.ok()) << head_only.error().chain();
    engine::ScanRequest request;
    // Without the layers or the loaded vrels, worktree_pass_of leaves `loaded` null and
    // fresh_at_head returns an empty set; the derived baseline would then merely repeat the
    // reference. The kept results are needed to check anchors on converted paths.
    request.retain_layers = true;
    request.keep_loaded_vrels = true;
    request.keep_every_vrel = true;
    auto scan = engine::stale_scan(handle, ".vrel", std::move(request));
    EXPECT_TRUE(scan.ok()) << scan.error().chain();
    if (!head_only.ok() || !scan.ok()) return {};
    const std::set<std::string> anchored = inputs::anchored_paths(*records);
    // The forms are matched to `anchored` by position, so both calls must get the same set. The
    // pass holds pointers into `scan`, which has to stay alive until fresh_at_head returns.
    const std::set<std::string> fresh =
        fresh_at_head(handle, *records, anchored, anchored_path_forms(handle, anchored), worktree_pass_of(*scan));
    auto derived = build_committed_vrels(handle, *records, fresh);
    EXPECT_TRUE(derived.ok()) << derived.error().chain();
    if (!derived.ok()) return fresh;
    const Stored want = stored_form(*head_only), got = stored_form(*derived);
    EXPECT_EQ(describe(want), describe(got));
    EXPECT_EQ(want, got);
    // The Fresh vrels kept as a count only: the same stored form with it.
    std::uint64_t unlisted = 0;
    auto counted = build_committed_vrels(handle, *records, fresh, nullptr, &unlisted);
    EXPECT_TRUE(counted.ok()) << counted.error().chain();
    if (counted.ok()) {
      Stored with_count = stored_form(*counted);
      // Vrels in `fresh` were listed without anchors, so count_anchors could not see them; their
      // number is added back before comparing.
      with_count.counts.anchors_fresh += unlisted;
      EXPECT_EQ(describe(want), describe(with_count));
      EXPECT_EQ(want, with_count);
    }
    // Every other vrel (and a name no record has) resolved ahead: the same again.
    std::set<std::string> some{"not-a-vrel"};
    // Takes alternate names: of alpha, beta and gamma, it picks alpha and gamma. If gamma is also
    // in `fresh`, its early result goes unused, as build_committed_vrels looks at `fresh` first.
    bool pick = true;
    for (const auto& [name, vrel] : *records) {
      if (pick) some.insert(name);
      pick = !pick;
    }
    auto early = resolve_against_head(handle, *records, some);
    EXPECT_TRUE(early.ok()) << early.error().chain();
    if (!early.ok()) return fresh;
    // Results are moved out of `early`, so it can serve one build only.
    auto with_early = build_committed_vrels(handle, *records, fresh, &*early);
    EXPECT_TRUE(with_early.ok()) << with_early.error().chain();
    if (with_early.ok()) {
      EXPECT_EQ(describe(want), describe(stored_form(*with_early)));
    }
    return fresh;
  }

  ScratchRepo repo_;
};

using Names = std::set<std::string>;

TEST_F(BaselineFromPass, EveryStateStoresWhatResolvingAgainstHeadStores) {
  struct Step {
    std::string state;
    std::function<void(ScratchRepo&)> make;
    // The exact set fresh_at_head must return; a name missing here has to be resolved against
    // HEAD.
    Names from_pass;
  };
  // Written, staged and then committed over three steps, so the same drift is met in the work
  // tree, the index and HEAD.
  const std::string kBeta = "alpha\nBETA\ngamma\ndelta\nepsilon\nzeta\neta\n";
  const std::vector<Step> steps = {
      {"clean", [](ScratchRepo&) {}, {"alpha", "beta", "gamma"}},
      {"work-tree edit", [&](ScratchRepo& r) { r.write("src/a.txt", kBeta); }, {"beta", "gamma"}},
      {"staged edit", [](ScratchRepo& r) { r.git({"add", "src/a.txt"}); }, {"beta", "gamma"}},
      {"committed drift", [](ScratchRepo& r) { r.commit_all("drift"); }, {"beta", "gamma"}},
      {"work tree holds the anchored text again", [](ScratchRepo& r) { r.write("src/a.txt", kA); }, {"beta", "gamma"}},
      {"vrel file edited, not committed",
       [](ScratchRepo& r) {
         r.git({"checkout", "--", "src/a.txt"});
         // The loaded gamma now differs from its committed record, which rules it out whatever its
         // anchors say.
         testsupport::write_vrel(r, "gamma", {anchor_over("docs/c.txt", kA, 1, 1)});
       },
       {"beta"}},
      {"vrel file deleted in the work tree",
       [](ScratchRepo& r) {
         r.git({"checkout", "--", ".vrel/gamma"});
         std::filesystem::remove(r.root() / ".vrel/beta");
       },
       {"gamma"}},
      {"anchored file marked assume-unchanged and edited",
       [](ScratchRepo& r) {
         r.git({"checkout", "--", ".vrel/beta"});
         // The flag makes the path Irregular in anchored_path_forms, which keeps gamma out whether
         // or not the layers notice the edit.
         r.git({"update-index", "--assume-unchanged", "docs/c.txt"});
         r.write("docs/c.txt", "other\n");
       },
       {"beta"}},
      {"skip-worktree path",
       [](ScratchRepo& r) {
         r.git({"update-index", "--no-assume-unchanged", "docs/c.txt"});
         // The committed bytes are back, so the skip-worktree flag alone is what excludes gamma.
         r.git({"checkout", "--", "docs/c.txt"});
         r.git({"update-index", "--skip-worktree", "docs/c.txt"});
       },
       {"beta"}},
      {"an attribute on the way to a path",
       [](ScratchRepo& r) {
         r.git({"update-index", "--no-skip-worktree", "docs/c.txt"});
         r.write("docs/.gitattributes", "*.txt text eol=crlf\n");
         r.commit_all("attributes");
       },
       {"beta", "gamma"}},
      {"a driver nobody set up beside a conversion",
       [](ScratchRepo& r) { r.write("docs/.gitattributes", "*.txt text eol=crlf filter=nobody\n"); r.commit_all("driver"); },
       {"beta"}},
      {"core.autocrlf",
       [](ScratchRepo& r) {
         r.git({"rm", "-q", "docs/.gitattributes"});
         r.commit_all("no attributes");
         // With this set, a path that reaches the attribute lookup is Converted even without an
         // attribute, so its anchors are checked one by one in fresh_in_place.
         r.git({"config", "core.autocrlf", "true"});
       },
       {"beta", "gamma"}},
      {"a committed vrel anchoring a file HEAD lacks, and duplicate anchors",
       [](ScratchRepo& r) {
         r.git({"config", "--unset", "core.autocrlf"});
         r.write("new.txt", kB);
         testsupport::write_vrel(r, "delta", {anchor_over("new.txt", kB, 1, 2)});
         testsupport::write_vrel(r, "twice", {anchor_over("src/b.txt", kB, 3, 4), anchor_over("src/b.txt", kB, 3, 4)});
         // Adds the vrel files but not new.txt: the index has no entry for it, its form stays
         // Irregular, and delta is left out.
         r.git({"add", ".vrel"});
         r.git({"commit", "-q", "-m", "more vrels"});
       },
       {"beta", "gamma", "twice"}},
      // HEAD holds other bytes than the work tree's converted text.
      {"a file committed with CRLF line endings, then a rule that converts them",
       [](ScratchRepo& r) {
         std::string crlf;
         for (char c : kA) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         r.write("docs/c.txt", crlf);
         // Committed before the rule exists, since with the rule in place Git would store LF line
         // endings.
         r.commit_all("CRLF");
         r.write("docs/.gitattributes", "*.txt text eol=crlf\n");
         r.commit_all("a rule");
       },
       {"beta", "delta", "gamma", "twice"}},
      // Whole files under a rule that converts: the pass compares the
      // stored form, HEAD alone the blob. They agree for LF bytes; CRLF
      // bytes committed before the rule are Fresh to the pass and not to HEAD.
      {"whole files on converted paths",
       [](ScratchRepo& r) {
         std::string crlf;
         for (char c : kB) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         r.write("wf/lf.txt", kB);
         r.write("wf/crlf.txt", crlf);
         // Past any racy margin, so that git status trusts the index.
         for (const char* f : {"wf/lf.txt", "wf/crlf.txt"})
           std::filesystem::last_write_time(r.root() / f,
                                            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10));
         r.commit_all("files");
         r.write("wf/.gitattributes", "*.txt text eol=lf\n");
         testsupport::write_vrel(r, "lf", {anchor_over("wf/lf.txt", kB)});
         // Recorded over kB while the blob has CRLF line endings, so matches_whole fails on the
         // blob and this vrel is left to be resolved.
         testsupport::write_vrel(r, "crlf", {anchor_over("wf/crlf.txt", kB)});
         r.commit_all("a rule, and vrels over both");
       },
       {"beta", "delta", "gamma", "lf", "twice"}},
  };
  // The order matters: steps undo or rely on what earlier ones left, so a step moved or removed
  // changes the states after it.
  for (const auto& step : steps) {
    step.make(repo_);
    EXPECT_EQ(expect_same_baseline(step.state), step.from_pass) << step.state;
  }
}

}  // namespace
}  // namespace resolver::cache_v2::build
