/*
 * Runs the same operations on the tree and on a std::map and expects equal answers, then pins down
 * single rules with small fixed cases. Strings become borrowed keys through K, come back as copies
 * through S, and small integers stand in for stored pointers through V. CheckTree walks the nodes
 * directly to verify structure, which lookups alone would not reveal. The last two tests compare
 * byte accounting for a tree that frees its entries with one that draws from an arena.
 */
#include "fs/cache/rb_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/arena.h"

namespace tesk {
namespace {

// The result borrows the string's bytes, so the string must outlive every use of the key. A
// temporary is fine inside one call expression.
TreeKey K(const std::string &s) { return TreeKey{s.data(), s.size()}; }
// Copies the bytes, so the result stays usable after the entry is removed. Building a std::string
// from a null pointer with a length is invalid, hence the separate branch.
std::string S(const TreeKey &k) {
  return k.data == nullptr ? std::string() : std::string(static_cast<const char *>(k.data), k.len);
}
// The pointer is only compared, never dereferenced. Callers pass nonzero numbers, because V(0)
// would look like a missing entry.
void *V(uintptr_t n) { return reinterpret_cast<void *>(n); }

// Red-black rules, parent links and key order; returns the black height.
int CheckSubtree(const RBTree::Node *n, const RBTree::Node *parent) {
  // An empty child counts as one black node, so a black node without children has height 2 and a
  // red one height 1.
  if (n == nullptr) return 1;
  EXPECT_EQ(n->parent, parent);
  if (n->color == 1) {
    EXPECT_TRUE(n->left == nullptr || n->left->color == 0) << "red node with red child";
    EXPECT_TRUE(n->right == nullptr || n->right->color == 0) << "red node with red child";
  }
  // Only direct children are compared here; a misplaced deeper node shows up in the full walks
  // against the model.
  if (n->left != nullptr) { EXPECT_LT(CompareTreeKeys(n->left->key, n->key), 0); }
  if (n->right != nullptr) { EXPECT_GT(CompareTreeKeys(n->right->key, n->key), 0); }
  int l = CheckSubtree(n->left, n);
  int r = CheckSubtree(n->right, n);
  EXPECT_EQ(l, r) << "black heights differ";
  return l + (n->color == 0 ? 1 : 0);
}

void CheckTree(RBTree &tree) {
  // The slot holds the address of the root pointer, so it takes one dereference to reach the node.
  auto *root = *static_cast<RBTree::Node **>(tree.RootSlot());
  if (root != nullptr) { EXPECT_EQ(root->color, 0u); }
  CheckSubtree(root, nullptr);
}

std::string RandomKey(std::mt19937 &rng) {
  // Short keys over a small alphabet, so prefixes, equal keys and the empty
  // key all occur often; byte 0 and 0xff test unsigned comparison.
  static const char kAlphabet[] = {'\0', 'a', 'b', '\xff'};
  // Lengths 0 to 3 over four bytes give 1 + 4 + 16 + 64 = 85 possible keys, so 3000 steps hit the
  // same keys again and again.
  std::string k(rng() % 4, '\0');
  for (char &c : k) c = kAlphabet[rng() % 4];
  return k;
}

TEST(RBTree, RandomOperationsAgreeWithStdMap) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    RBTree tree;
    std::map<std::string, void *> model;
    // One iterator serves the whole run while the tree changes beneath it; each use starts with a
    // fresh seek.
    RBTree::RBTreeIterator it(&tree);
    for (int step = 0; step < 3000; ++step) {
      std::string key = RandomKey(rng);
      switch (rng() % 6) {
        case 0: {
          void *v = V(step + 1);
          void *existing = tree.Insert(K(key), v);
          // emplace leaves an existing value alone, which is the behaviour expected of Insert. On
          // a duplicate, Insert returns the node already there rather than its value.
          auto [pos, inserted] = model.emplace(key, v);
          EXPECT_EQ(existing == nullptr, inserted);
          if (!inserted) { EXPECT_EQ(static_cast<RBTree::Node *>(existing)->value, pos->second); }
          break;
        }
        case 1:
          tree.Remove(K(key));
          model.erase(key);
          break;
        case 2: {
          void **slot = tree.FindOrInsert(K(key));
          ASSERT_NE(slot, nullptr);
          // A new entry starts with a null value and the slot is not written here. Null values
          // therefore stay in both containers, and a null from a lookup does not by itself mean a
          // miss.
          auto pos = model.emplace(key, nullptr).first;
          EXPECT_EQ(*slot, pos->second);
          break;
        }
        case 3: {
          TreeKey k = K(key);
          void *v = tree.FindCeil(&k);
          auto pos = model.lower_bound(key);
          if (pos == model.end()) {
            EXPECT_EQ(v, nullptr);
            // A hit rewrites k to the key found, while a miss must leave it alone. Comparing the
            // pointer, not the bytes, proves that.
            EXPECT_EQ(k.data, key.data());
          } else {
            EXPECT_EQ(S(k), pos->first);
            EXPECT_EQ(v, pos->second);
          }
          break;
        }
        case 4: {
          TreeKey k = K(key);
          void *v = tree.FindFloor(&k);
          // upper_bound gives the first key greater than the argument, so the one before it is the
          // floor. With "a" and "b" stored, "ab" finds "b" and steps back to "a".
          auto pos = model.upper_bound(key);
          if (pos == model.begin()) {
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(k.data, key.data());
          } else {
            --pos;
            EXPECT_EQ(S(k), pos->first);
            EXPECT_EQ(v, pos->second);
          }
          break;
        }
        case 5: {
          it.SeekCeil(K(key));
          auto pos = model.lower_bound(key);
          // This has to stop the test on a mismatch, since the next line would otherwise
          // dereference the model's end.
          ASSERT_EQ(it.Valid(), pos != model.end());
          if (it.Valid()) { EXPECT_EQ(S(*it.Key()), pos->first); }
          // count comes first because model[key] would insert a missing key and make the model
          // drift from the tree.
          EXPECT_EQ(tree.Find(K(key)), model.count(key) ? model[key] : nullptr);
          break;
        }
      }
      if (step % 100 == 0) CheckTree(tree);
    }
    CheckTree(tree);
    // Whole walks in both directions.
    std::vector<std::string> forward, backward;
    for (it.SeekToFirst(); it.Valid(); it.Next()) forward.push_back(S(*it.Key()));
    for (it.SeekToLast(); it.Valid(); it.Prev()) backward.push_back(S(*it.Key()));
    std::vector<std::string> expected;
    for (auto &kv : model) expected.push_back(kv.first);
    EXPECT_EQ(forward, expected) << "seed " << seed;
    EXPECT_EQ(std::vector<std::string>(backward.rbegin(), backward.rend()), expected);
  }
}

TEST(RBTree, KeyOrder) {
  struct Case {
    std::string a, b;
    int expected;
  };
  // The one-byte zero key is built by length, as a plain literal would end at the zero and give
  // the empty string.
  const Case cases[] = {
      {"", "a", -1},        {"", std::string(1, '\0'), -1}, {"ab", "abc", -1},
      {"b", "abc", 1},      {"abc", "abc", 0},              {"\xff", "a", 1},
      {"a\xff", "b", -1},
  };
  for (const Case &c : cases) {
    // The comparison must return exactly -1, 0 or 1, not just the right sign.
    EXPECT_EQ(CompareTreeKeys(K(c.a), K(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareTreeKeys(K(c.b), K(c.a)), -c.expected);
  }
  // A null pointer compares by length alone.
  EXPECT_EQ(CompareTreeKeys(TreeKey{nullptr, 3}, K("zzz")), 0);
  EXPECT_EQ(CompareTreeKeys(TreeKey{nullptr, 0}, K("a")), -1);
}

TEST(RBTree, BoundsOutsideTheKeysLeaveTheArgumentAlone) {
  RBTree tree;
  tree.Insert(K("g"), V(1));
  tree.Insert(K("p"), V(2));
  // Named strings keep the bytes alive, so the pointers can still be compared after the calls.
  std::string below = "a", above = "q";
  TreeKey kb = K(below), ka = K(above);
  EXPECT_EQ(tree.FindFloor(&kb), nullptr);
  EXPECT_EQ(kb.data, below.data());
  EXPECT_EQ(tree.FindCeil(&ka), nullptr);
  EXPECT_EQ(ka.data, above.data());
  std::string h = "h";
  TreeKey kh = K(h);
  EXPECT_EQ(tree.FindFloor(&kh), V(1));
  EXPECT_EQ(S(kh), "g");
}

TEST(RBTree, InsertKeepsExistingEntryAndKeysAreCopied) {
  RBTree tree;
  std::string key = "row";
  EXPECT_EQ(tree.Insert(K(key), V(7)), nullptr);
  key[0] = 'x';  // the tree holds its own copy
  EXPECT_EQ(tree.Find(K("row")), V(7));
  EXPECT_NE(tree.Insert(K("row"), V(8)), nullptr);
  EXPECT_EQ(tree.Find(K("row")), V(7));
  void **slot = tree.FindOrInsert(K("new"));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = V(9);
  EXPECT_EQ(tree.Find(K("new")), V(9));
}

TEST(RBTree, EmptyingThroughTheIteratorReturnsEveryByte) {
  RBTree tree;
  for (int i = 0; i < 500; ++i) tree.Insert(K("key" + std::to_string(i)), V(i + 1));
  // The empty key is an entry like any other and brings the count to 501.
  tree.Insert(K(""), V(1000));
  EXPECT_GT(tree.total(), 0);
  RBTree::RBTreeIterator it(&tree);
  int seen = 0;
  for (it.SeekToFirst(); it.Valid();) {
    // Copy the key and advance before removing: afterwards neither the key bytes nor the iterator
    // may depend on the removed entry.
    std::string copy = S(*it.Key());
    it.Next();
    tree.Remove(K(copy));
    ++seen;
  }
  EXPECT_EQ(seen, 501);
  it.SeekToFirst();
  EXPECT_FALSE(it.Valid());
  EXPECT_EQ(tree.total(), 0);
}

TEST(RBTree, ArenaTreeFreesNothingOnRemove) {
  // Declared before the tree so that it is destroyed after it.
  Arena arena(TagPut);
  RBTree tree(&arena);
  for (int i = 0; i < 100; ++i) tree.Insert(K(std::to_string(i)), V(i + 1));
  int64_t before = tree.total();
  for (int i = 0; i < 100; i += 2) tree.Remove(K(std::to_string(i)));
  // Fifty of the hundred entries are gone, yet the total stands still because an arena tree gives
  // back nothing per entry.
  EXPECT_EQ(tree.total(), before);
  EXPECT_EQ(tree.Find(K("1")), V(2));
  EXPECT_EQ(tree.Find(K("2")), nullptr);
  CheckTree(tree);
}

}  // namespace
}  // namespace tesk
