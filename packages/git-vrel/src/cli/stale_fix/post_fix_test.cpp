/*
 * Exercises the splicing of re-resolved vrels into an older result list, with a resolver that
 * answers from a fixed list instead of a repository. The cases cover replaced, dropped and added
 * vrels in both scopes, the early return when nothing was rewritten, and the passing on of a
 * failed resolution. The last test checks the entry built for an anchor the engine did not report.
 */
#include "cli/stale_fix/post_fix.hpp"

#include <gtest/gtest.h>

#include "cli/stale_fix/fix_fixture.hpp"

namespace cli::stale_fix {
namespace {

using namespace fixture;

VrelResolved drifting(const std::string& name, const std::string& path) {
  return vrel_result(name, {drifted(name, anchor::status::Changed{}, path, 1, 2, path, 1, 2, {Layer::Worktree})});
}
VrelResolved all_fresh(const std::string& name, const std::string& path) {
  return vrel_result(name, {fresh(name, path, 1, 2)});
}

std::vector<std::string> names_of(const std::vector<VrelResolved>& results) {
  std::vector<std::string> out;
  for (const auto& v : results) out.push_back(v.name);
  return out;
}

// Answers from `now`; names it does not hold fail, as a vrel that is gone does.
ResolveByName answering(std::vector<VrelResolved> now, std::vector<std::string>* asked = nullptr) {
  // `now` is copied into the closure, while `asked` is a bare pointer whose target must outlive
  // it.
  return [now, asked](const std::vector<std::string>& names) -> Result<NamedOutcomes> {
    if (asked) *asked = names;
    NamedOutcomes out;
    for (const auto& n : names) {
      auto it = std::find_if(now.begin(), now.end(), [&](const VrelResolved& v) { return v.name == n; });
      if (it == now.end()) out.emplace_back(n, types::Error::vrel_not_found(n));
      else out.emplace_back(n, *it);
    }
    return out;
  };
}

TEST(PostFixSplice, RewrittenVrelsAreResolvedAgainAndPutInPlace) {
  // Before the fix: a (drifting, rewritten), b (untouched), c (rewritten, now fresh), gone (rewritten, unreadable).
  std::vector<VrelResolved> before = {drifting("a", "src/1.rs"), drifting("b", "src/2.rs"),
                                      drifting("c", "src/3.rs"), drifting("gone", "src/4.rs")};
  // b is not listed, so its old result must come through as it was; the two new- names have no old
  // result and exercise the additions.
  FixResult fix{{}, {"a", "c", "gone", "new-fresh", "new-drift"}};
  std::vector<VrelResolved> after = {drifting("a", "src/5.rs"), all_fresh("c", "src/3.rs"),
                                     all_fresh("new-fresh", "src/0.rs"), drifting("new-drift", "src/0.rs")};
  struct Case {
    SpliceScope scope;
    std::vector<std::string> want;
  };
  // The order follows the new paths: new-drift at src/0.rs, b at src/2.rs, a at src/5.rs. The bare
  // scan drops c and new-fresh because they no longer drift; gone is missing from both since its
  // resolution failed.
  for (const Case& c : {Case{SpliceScope::BareScan, {"new-drift", "b", "a"}},
                        Case{SpliceScope::NamedScope, {"new-drift", "new-fresh", "b", "c", "a"}}}) {
    std::vector<std::string> asked;
    auto spliced = splice_post_fix(before, fix, c.scope, answering(after, &asked));
    ASSERT_TRUE(spliced.ok()) << spliced.error().chain();
    EXPECT_EQ(names_of(*spliced), c.want);
    // Names are asked in sorted order, not as the fix listed them: new-drift comes before
    // new-fresh.
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "c", "gone", "new-drift", "new-fresh"}));
    EXPECT_EQ(spliced->back(), after.front());  // a's new result, at its new path's place
  }
}

TEST(PostFixSplice, NothingRewrittenAsksNothing) {
  // src/2.rs stands before src/1.rs, so the final comparison also shows that the early return
  // skips the sort.
  std::vector<VrelResolved> before = {drifting("b", "src/2.rs"), drifting("a", "src/1.rs")};
  auto spliced = splice_post_fix(before, {}, SpliceScope::BareScan, [](const auto&) -> Result<NamedOutcomes> {
    ADD_FAILURE() << "resolved although nothing was rewritten";
    return NamedOutcomes{};
  });
  ASSERT_TRUE(spliced.ok());
  EXPECT_EQ(*spliced, before);
}

// Unlike a single name that fails, which is dropped, a failing call yields no list and its error
// comes through unchanged.
TEST(PostFixSplice, AFailedResolutionIsTheError) {
  auto spliced = splice_post_fix({drifting("a", "x")}, {{}, {"a"}}, SpliceScope::NamedScope,
                                 [](const auto&) -> Result<NamedOutcomes> { return types::Error::git("resolve HEAD: x"); });
  ASSERT_FALSE(spliced.ok());
  EXPECT_EQ(spliced.error().chain(), "git: resolve HEAD: x");
}

TEST(PostFixSplice, FreshEntryOfAnAnchorReadFromAFile) {
  types::Anchor anchor{"", "src/a.rs", "", "rk64:0123456789abcdef", types::LineRange{3, 4}};
  AnchorResolved a = fresh_anchor_resolved("v:src/a.rs:L3-L4", anchor);
  // What is not set here keeps its default: no current location, no drifting layers.
  AnchorResolved want;
  want.anchor_id = "v:src/a.rs:L3-L4";
  want.anchored = {"src/a.rs", types::LineRange{3, 4}, std::nullopt};
  want.status = anchor::status::Fresh{};
  EXPECT_EQ(a, want);
}

}  // namespace
}  // namespace cli::stale_fix
