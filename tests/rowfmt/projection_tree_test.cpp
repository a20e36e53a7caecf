// The projection tree of field paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rowfmt/projection_tree.h"

namespace tesk {
namespace {

// Builds trees from field paths and checks which nodes get created, projected and returned. Insert
// turns a path into nodes below the root, and the tests then reach them by name, by index, through
// an iterator or with Lookup. Each test has its own tree, so its own inserts and their order
// decide what it sees.
int Insert(FPTreeV2 *tree, const std::string &path, bool option = false) {
  return tree->Insert(path.data(), static_cast<uint32_t>(path.size()), option, nullptr,
                      nullptr, nullptr, nullptr);
}

std::string Key(const FPTreeNodeV2 *n) { return std::string(n->key, n->keyLength); }

TEST(ProjectionTree, SiblingsShareTheirParent) {
  FPTreeV2 tree;
  ASSERT_EQ(Insert(&tree, "a.b"), 0);
  ASSERT_EQ(Insert(&tree, "a.c"), 0);
  FPTreeNodeV2 *a = tree.root()->NamedChild("a", 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(tree.root()->childCount, 1);
  EXPECT_EQ(a->childCount, 2);
  // Only the node a path ends at is projected; a is merely passed through.
  EXPECT_FALSE(a->IsProjected());
  EXPECT_TRUE(a->NamedChild("b", 1)->IsProjected());
  EXPECT_TRUE(a->NamedChild("c", 1)->IsProjected());
  // The same path again creates nothing; only the option is set again.
  ASSERT_EQ(Insert(&tree, "a.c", true), 0);
  EXPECT_EQ(a->childCount, 2);
  EXPECT_NE(a->NamedChild("c", 1)->flags & FPTreeNodeV2::kOption, 0);
  EXPECT_EQ(Insert(&tree, "a..c"), 22);
}

TEST(ProjectionTree, AllElementsReachesBothLevelsAndPropagates) {
  FPTreeV2 tree;
  FPTreeNodeV2 **ends = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(tree.Insert("a[].b", 5, false, nullptr, nullptr, &ends, &count), 0);
  // One path has two end nodes here: b under allElements and b directly under a.
  ASSERT_EQ(count, 2u);
  FPTreeNodeV2 *a = tree.root()->NamedChild("a", 1);
  ASSERT_NE(a->allElements, nullptr);
  EXPECT_TRUE(a->allElements->NamedChild("b", 1)->IsProjected());
  EXPECT_TRUE(a->NamedChild("b", 1)->IsProjected());
  // Element 3 gets its node only after a[].b went in, so it must take over b from allElements
  // besides its own c.
  ASSERT_EQ(Insert(&tree, "a[3].c"), 0);
  FPTreeNodeV2 *three = a->IndexChild(3);
  ASSERT_NE(three, nullptr);
  ASSERT_NE(three->NamedChild("b", 1), nullptr);
  EXPECT_TRUE(three->NamedChild("b", 1)->IsProjected());
  EXPECT_TRUE(three->NamedChild("c", 1)->IsProjected());
}

TEST(ProjectionTree, ArrayIteration) {
  FPTreeV2 tree;
  ASSERT_EQ(Insert(&tree, "x[1]"), 0);
  ASSERT_EQ(Insert(&tree, "x[4]"), 0);
  FPTreeNodeV2 *x = tree.root()->NamedChild("x", 1);
  FPTreeChildIterator it;
  it.Init(x, true);
  std::vector<int> seen;
  while (FPTreeNodeV2 *c = it.Next()) seen.push_back(c->index);
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));

  ASSERT_EQ(Insert(&tree, "x[]"), 0);
  it.Init(x, true);
  std::vector<std::string> walk;
  // Positions without their own node yield allElements: 0, 2, 3, 5 and 6, with 1 and 4 between
  // them. It still comes back past the last index, so a count ends this loop, not a null.
  for (int i = 0; i < 7; ++i) {
    FPTreeNodeV2 *c = it.Next();
    ASSERT_NE(c, nullptr);
    walk.push_back(c == x->allElements ? "all" : std::to_string(c->index));
  }
  EXPECT_EQ(walk, (std::vector<std::string>{"all", "1", "all", "all", "4", "all", "all"}));

  it.Init(tree.root(), false);
  EXPECT_EQ(Key(it.Next()), "x");
  EXPECT_EQ(it.Next(), nullptr);
}

TEST(ProjectionTree, LookupWalksNamesAndPositions) {
  FPTreeV2 tree;
  ASSERT_EQ(Insert(&tree, "a.b[].c"), 0);
  FPTreeNodeV2 *b = tree.root()->NamedChild("a", 1)->NamedChild("b", 1);
  // Element 0 has no node of its own, so the path must resolve through what [] created.
  FPTreeNodeV2 *hit = tree.Lookup("a.b[0].c", 8, nullptr, nullptr);
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(hit->IsProjected());
  EXPECT_EQ(b->positionCounter, 1);
  EXPECT_EQ(tree.Lookup("a.z", 3, nullptr, nullptr), nullptr);
  int visits = 0;
  tree.Lookup("a.b", 3, [](void *c, FPTreeNodeV2 *) { ++*static_cast<int *>(c); }, &visits);
  // The path names two levels, yet the callback runs three times.
  EXPECT_EQ(visits, 3);
}

}  // namespace
}  // namespace tesk
