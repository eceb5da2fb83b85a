/*
 * Tests path comparison, overlap detection and the sorting of vrels, on records built from short
 * address strings. Each address becomes one anchor, the anchors are gathered under a vrel name,
 * and a sorted list is reduced to its names for comparison with the expected order. The why text
 * takes no part in the ordering, so it serves to tell apart records that are otherwise equal and
 * to show that a record moved whole.
 */
#include "resolver/engine/ordering.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace resolver::engine {
namespace {

using anchor::AnchorResolved;

// "path#Ls-Le" for a line range, "path" for a whole file.
AnchorResolved at(const std::string& address) {
  AnchorResolved a;
  const auto hash = address.find("#L");
  if (hash == std::string::npos) {
    a.anchored.path = address;
    a.anchored.extent = vrel_core::WholeFile{};
  } else {
    a.anchored.path = address.substr(0, hash);
    const auto dash = address.find("-L", hash);
    // stoul stops at the first non-digit: for "f.rs#L4-L12" the start is read from "4-L12" as 4,
    // and the end from "12". An address with "#L" must therefore have its "-L" part too.
    a.anchored.extent = vrel_core::LineRange{static_cast<std::uint32_t>(std::stoul(address.substr(hash + 2))),
                                             static_cast<std::uint32_t>(std::stoul(address.substr(dash + 2)))};
  }
  return a;
}

VrelResolved vrel(const std::string& name, const std::vector<std::string>& addresses, std::string why = "") {
  VrelResolved v;
  v.name = name;
  v.why = std::move(why);
  for (const auto& a : addresses) v.anchors.push_back(at(a));
  return v;
}

std::vector<std::string> names(const std::vector<VrelResolved>& vrels) {
  std::vector<std::string> out;
  for (const auto& v : vrels) out.push_back(v.name);
  return out;
}

TEST(PathOrder, ComponentsCompareAsBytes) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"a/b", "a-b", -1},  {"a-b/x", "a/b/x", 1}, {"a", "a/b", -1},   {"a/b", "a//b", 0},
      {"a/b/", "a/b", 0},  {"a/./b", "a/b", 0},   {"./a", "a", -1},   {"b.rs", "a.rs", 1},
      {"", "a", -1},       {"x", "x", 0},
  };
  // The match is exact, so compare_paths has to return -1, 0 or 1 here, not just a value of the
  // right sign.
  for (const auto& c : cases) EXPECT_EQ(compare_paths(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(SortVrels, OrdersByAnchoredPathsThenOverlapThenName) {
  struct Case {
    const char* what;
    std::vector<VrelResolved> in;
    std::vector<std::string> want;
  } cases[] = {
      {"first paths decide, not lengths", {vrel("v1", {"b.rs"}), vrel("v2", {"z.rs", "a.rs"})}, {"v2", "v1"}},
      {"a key that is a prefix comes first", {vrel("v1", {"a.rs", "b.rs"}), vrel("v2", {"a.rs"})}, {"v2", "v1"}},
      {"component order", {vrel("v1", {"a-b/x"}), vrel("v2", {"a/b/x"})}, {"v2", "v1"}},
      {"no anchors sorts first", {vrel("a", {"a.rs"}), vrel("z", {})}, {"z", "a"}},
      {"all overlap another: names decide",
       {vrel("V3", {"f.rs#L4-L12"}), vrel("V1", {"f.rs#L1-L5"}), vrel("V2", {"f.rs#L10-L20"})},
       {"V1", "V2", "V3"}},
      {"no overlap: names decide", {vrel("V2", {"f.rs#L6-L9"}), vrel("V1", {"f.rs#L1-L5"})}, {"V1", "V2"}},
      {"a whole file overlaps every range",
       {vrel("V2", {"f.rs#L6-L9"}), vrel("V1", {"f.rs#L1-L5"}), vrel("V0", {"f.rs"})},
       {"V0", "V1", "V2"}},
      {"overlapping ones before the rest of their key",
       {vrel("a", {"f.rs#L20-L30"}), vrel("b", {"f.rs#L1-L5"}), vrel("c", {"f.rs#L4-L8"})},
       {"b", "c", "a"}},
      {"ranges touching at one line overlap; adjacent ones do not",
       {vrel("a", {"f.rs#L1-L5"}), vrel("b", {"f.rs#L6-L9"}), vrel("c", {"f.rs#L9-L9"})},
       {"b", "c", "a"}},
      {"overlap only counts within equal keys",
       {vrel("a", {"f.rs#L1-L5", "g.rs"}), vrel("b", {"f.rs#L20-L30"}), vrel("c", {"f.rs#L1-L5"})},
       {"b", "c", "a"}},
      {"a path twice in one vrel is twice in its key",
       {vrel("a", {"f.rs#L1-L2", "f.rs#L5-L6"}), vrel("b", {"f.rs#L10-L11"})},
       {"b", "a"}},
      {"equal paths in another spelling are equal keys",
       {vrel("z", {"a/./b"}), vrel("y", {"a/b#L1-L2"}), vrel("x", {"a//b#L50-L60"})},
       {"x", "y", "z"}},
  };
  // Taken by non-const reference because the sort works in place on the case's own list.
  for (auto& c : cases) {
    sort_vrels_by_anchor_path(c.in);
    EXPECT_EQ(names(c.in), c.want) << c.what;
  }
}

TEST(SortVrels, EqualInEverythingKeepsTheListedOrderAndShortListsStay) {
  // All three claim the same lines, so all are flagged, and their names are equal too; only the
  // listed order is left to separate them.
  std::vector<VrelResolved> same = {vrel("s", {"f.rs#L1-L2"}, "first"), vrel("s", {"f.rs#L1-L2"}, "second"),
                                    vrel("s", {"f.rs#L1-L2"}, "third")};
  sort_vrels_by_anchor_path(same);
  EXPECT_EQ(same[0].why + same[1].why + same[2].why, "firstsecondthird");

  std::vector<VrelResolved> none;
  sort_vrels_by_anchor_path(none);
  EXPECT_TRUE(none.empty());
  // A list of one returns before any key is built, and the whole record is compared to show it is
  // untouched.
  std::vector<VrelResolved> one = {vrel("only", {"b.rs"}, "kept")};
  sort_vrels_by_anchor_path(one);
  EXPECT_EQ(one, (std::vector<VrelResolved>{vrel("only", {"b.rs"}, "kept")}));
}

TEST(SortVrels, LongListsOrderTheSameWhateverTheInputOrder) {
  // 60 vrels over 10 paths, disjoint single lines: by path, then by name.
  std::vector<VrelResolved> in;
  // Each vrel has a line number of its own, so no two overlap and no flag can disturb the order by
  // name.
  for (int i = 0; i < 60; ++i) {
    const std::string line = std::to_string(i + 1);
    // 37 and 60 share no factor, so (i * 37) % 60 takes each value from 0 to 59 once: i = 0, 1, 2
    // give v100, v137, v114. The names are unique, arrive shuffled, and have equal length, so byte
    // order is number order.
    in.push_back(vrel("v" + std::to_string(100 + (i * 37) % 60), {"p" + std::to_string(i % 10) + ".rs#L" + line + "-L" + line},
                      std::to_string(i)));
  }
  // The expected order is built without the function under test: paths p0 to p9 in turn, with the
  // names on each path sorted.
  std::vector<std::string> want;
  for (int p = 0; p < 10; ++p) {
    std::vector<std::string> on_path;
    for (const auto& v : in)
      if (v.anchors[0].anchored.path == "p" + std::to_string(p) + ".rs") on_path.push_back(v.name);
    std::sort(on_path.begin(), on_path.end());
    want.insert(want.end(), on_path.begin(), on_path.end());
  }
  auto forward = in;
  sort_vrels_by_anchor_path(forward);
  EXPECT_EQ(names(forward), want);
  // With unique names there are no full ties, so the reversed input must give the same list.
  auto backward = std::vector<VrelResolved>(in.rbegin(), in.rend());
  sort_vrels_by_anchor_path(backward);
  EXPECT_EQ(forward, backward);  // every record moved whole
}

TEST(ExtentOverlap, NeedsAKeyAndAnchorsOnBothSides) {
  const auto a = vrel("a", {"f.rs#L1-L5"});
  const auto b = vrel("b", {"f.rs#L5-L9"});
  EXPECT_TRUE(vrels_share_extent_overlap(a, b, {"f.rs"}));
  EXPECT_FALSE(vrels_share_extent_overlap(a, b, {}));
  EXPECT_FALSE(vrels_share_extent_overlap(a, vrel("e", {}), {"f.rs"}));
  EXPECT_FALSE(vrels_share_extent_overlap(vrel("e", {}), b, {"f.rs"}));
  // A whole-file extent overlaps L1-L5, so here the differing path alone makes the answer false.
  EXPECT_FALSE(vrels_share_extent_overlap(a, vrel("c", {"g.rs"}), {"f.rs"}));
}

}  // namespace
}  // namespace resolver::engine
