/*
 * Maps byte-string keys to void pointers, which it never frees, in a red-black tree ordered by
 * CompareTreeKeys. Insert and Remove first change it as a plain search tree, then run a fixup that
 * recolours and rotates until no red node has a red child and every path down crosses equally many
 * black nodes. Nodes and key copies come from the arena if one was given, else from malloc, and
 * that choice decides whether they are freed here. The iterator steps along child and parent links
 * without a stack. Nothing here locks.
 */
#include "fs/cache/rb_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/arena.h"

namespace tesk {

namespace {

constexpr uint32_t kRed = 1;
constexpr uint32_t kBlack = 0;

// Missing children count as black, which both fixups rely on when an uncle or nephew is null.
bool IsRed(const RBTree::Node *n) { return n != nullptr && n->color == kRed; }

RBTree::Node *Leftmost(RBTree::Node *n) {
  while (n != nullptr && n->left != nullptr) n = n->left;
  return n;
}

RBTree::Node *Rightmost(RBTree::Node *n) {
  while (n != nullptr && n->right != nullptr) n = n->right;
  return n;
}

RBTree::Node *Successor(RBTree::Node *n) {
  if (n->right != nullptr) return Leftmost(n->right);
  RBTree::Node *p = n->parent;
  // Without a right subtree, the next key is the first ancestor reached from its left side. From
  // the last node the climb passes the root and gives null.
  while (p != nullptr && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

RBTree::Node *Predecessor(RBTree::Node *n) {
  if (n->left != nullptr) return Rightmost(n->left);
  RBTree::Node *p = n->parent;
  while (p != nullptr && n == p->left) {
    n = p;
    p = p->parent;
  }
  return p;
}

// The node with an equal key, else the smallest greater (ceil) or the
// greatest smaller (floor) one.
RBTree::Node *Bound(RBTree::Node *n, const TreeKey &key, bool ceil) {
  // With 20 at the root over 10 and 30, key 15 notes 20 on the way left and 10 on the way right:
  // ceil returns 20, floor 10.
  RBTree::Node *best = nullptr;
  while (n != nullptr) {
    int c = CompareTreeKeys(key, n->key);
    if (c == 0) return n;
    if (c < 0) {
      if (ceil) best = n;
      n = n->left;
    } else {
      if (!ceil) best = n;
      n = n->right;
    }
  }
  return best;
}

RBTree::Node *Exact(RBTree::Node *n, const TreeKey &key) {
  while (n != nullptr) {
    int c = CompareTreeKeys(key, n->key);
    if (c == 0) return n;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

}  // namespace

int CompareTreeKeys(const TreeKey &a, const TreeKey &b) {
  // Length only breaks a tie between equal bytes, so "ab" < "abc" < "b". If either data pointer is
  // null, length alone decides.
  if (a.data != nullptr && b.data != nullptr) {
    uint64_t n = a.len < b.len ? a.len : b.len;
    if (n > 0) {
      int c = memcmp(a.data, b.data, n);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  if (a.len == b.len) return 0;
  return a.len < b.len ? -1 : 1;
}

RBTree::RBTree(Arena *arena) : arena_(arena) {}

RBTree::~RBTree() {
  if (arena_ == nullptr) FreeAll(root_);
}

void RBTree::FreeAll(Node *node) {
  while (node != nullptr) {
    // Recursion goes right only, and the loop walks left, so the stack grows no deeper than the
    // tree's height.
    FreeAll(node->right);
    Node *left = node->left;
    FreeNode(node);
    node = left;
  }
}

RBTree::Node *RBTree::Lookup(const TreeKey &key) const { return Exact(root_, key); }

RBTree::Node *RBTree::NewNode(const TreeKey &key, void *value) {
  uint64_t len = key.data == nullptr ? 0 : key.len;
  void *mem = arena_ != nullptr ? arena_->Allocate(sizeof(Node)) : malloc(sizeof(Node));
  if (mem == nullptr) return nullptr;
  char *copy = nullptr;
  if (len > 0) {
    copy = static_cast<char *>(arena_ != nullptr ? arena_->AllocateUnaligned(len + 1)
                                                 : malloc(len + 1));
    if (copy == nullptr) {
      if (arena_ == nullptr) free(mem);
      return nullptr;
    }
    // The tree owns this copy, so the caller's key need not outlive the call. The added NUL is
    // counted neither in len nor in total_.
    memcpy(copy, key.data, len);
    copy[len] = '\0';
  }
  // Neither this function nor Insert sets the colour or the children; InsertFixup relies on Node's
  // own initialisers for them.
  Node *node = new (mem) Node;
  node->key.data = copy;
  node->key.len = len;
  node->value = value;
  total_ += static_cast<int64_t>(sizeof(Node) + len);
  return node;
}

void RBTree::FreeNode(Node *node) {
  // Arena nodes are not freed one by one, and total_ still counts them after a removal.
  if (arena_ != nullptr) return;
  total_ -= static_cast<int64_t>(sizeof(Node) + node->key.len);
  free(const_cast<void *>(node->key.data));
  node->~Node();
  free(node);
}

// Needs a right child. The old y->left holds keys between x and y, so hanging it under x keeps the
// order.
void RBTree::RotateLeft(Node *x) {
  Node *y = x->right;
  x->right = y->left;
  if (y->left != nullptr) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    root_ = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void RBTree::RotateRight(Node *x) {
  Node *y = x->left;
  x->left = y->right;
  if (y->right != nullptr) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    root_ = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

void RBTree::InsertFixup(Node *z) {
  while (IsRed(z->parent)) {
    Node *p = z->parent;
    // The root is black between calls, so a red parent is not the root and g is not null.
    Node *g = p->parent;
    if (p == g->left) {
      Node *uncle = g->right;
      if (IsRed(uncle)) {
        p->color = kBlack;
        uncle->color = kBlack;
        g->color = kRed;
        // Both sides of g gained a black and g lost one, so the counts hold; only g may now clash
        // with its own red parent, two levels up.
        z = g;
        continue;
      }
      // An inner grandchild is first turned into an outer one, since rotating g alone would leave
      // the two reds adjacent.
      if (z == p->right) {
        z = p;
        RotateLeft(z);
        p = z->parent;
      }
      p->color = kBlack;
      g->color = kRed;
      RotateRight(g);
    } else {
      Node *uncle = g->left;
      if (IsRed(uncle)) {
        p->color = kBlack;
        uncle->color = kBlack;
        g->color = kRed;
        z = g;
        continue;
      }
      if (z == p->left) {
        z = p;
        RotateRight(z);
        p = z->parent;
      }
      p->color = kBlack;
      g->color = kRed;
      // Inserting 1, 2, 3 ends here: 2 turns black, 1 turns red, and the rotation makes 2 the root
      // over red 1 and 3.
      RotateLeft(g);
    }
  }
  // Covers the first node and a root that the recolouring above turned red.
  root_->color = kBlack;
}

void *RBTree::Find(const TreeKey &key) const {
  Node *n = Lookup(key);
  return n == nullptr ? nullptr : n->value;
}

void *RBTree::FindCeil(TreeKey *key) const {
  Node *n = Bound(root_, *key, true);
  // On a hit the caller's key is replaced by the tree's own copy, which lives only as long as the
  // node; on a miss it is unchanged.
  if (n == nullptr) return nullptr;
  *key = n->key;
  return n->value;
}

void *RBTree::FindFloor(TreeKey *key) const {
  Node *n = Bound(root_, *key, false);
  if (n == nullptr) return nullptr;
  *key = n->key;
  return n->value;
}

void **RBTree::FindOrInsert(const TreeKey &key) {
  Node *n = Lookup(key);
  if (n == nullptr) {
    if (Insert(key, nullptr) != nullptr) return nullptr;
    // Insert returns null both on success and when memory runs out, so a second search tells them
    // apart.
    n = Lookup(key);
    if (n == nullptr) return nullptr;  // out of memory
  }
  // Rotations relink nodes without moving them, so this slot stays valid until its key is removed.
  // A new slot holds null.
  return &n->value;
}

void *RBTree::Insert(const TreeKey &key, void *value) {
  Node *parent = nullptr;
  Node **link = &root_;
  while (*link != nullptr) {
    int c = CompareTreeKeys(key, (*link)->key);
    // An existing key keeps its value, and the node itself is returned, not the value.
    if (c == 0) return *link;
    parent = *link;
    link = c < 0 ? &parent->left : &parent->right;
  }
  Node *z = NewNode(key, value);
  if (z == nullptr) return nullptr;
  z->parent = parent;
  *link = z;
  InsertFixup(z);
  return nullptr;
}

void RBTree::Transplant(Node *u, Node *v) {
  if (u->parent == nullptr) {
    root_ = v;
  } else if (u == u->parent->left) {
    u->parent->left = v;
  } else {
    u->parent->right = v;
  }
  if (v != nullptr) v->parent = u->parent;
}

void RBTree::Remove(const TreeKey &key) {
  Node *z = Lookup(key);
  if (z == nullptr) return;
  Node *x = nullptr;
  // x may be null and then has no parent link to read, so its parent is tracked separately for the
  // fixup.
  Node *xParent = nullptr;
  uint32_t removedColor = z->color;
  if (z->left == nullptr) {
    x = z->right;
    xParent = z->parent;
    Transplant(z, z->right);
  } else if (z->right == nullptr) {
    x = z->left;
    xParent = z->parent;
    Transplant(z, z->left);
  } else {
    // The successor is relinked into z's place and takes its colour, not copied, so pointers to it
    // stay valid. What the tree loses is the colour at y's old position.
    Node *y = Leftmost(z->right);
    removedColor = y->color;
    x = y->right;
    if (y->parent == z) {
      xParent = y;
    } else {
      xParent = y->parent;
      Transplant(y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    Transplant(z, y);
    y->left = z->left;
    y->left->parent = y;
    y->color = z->color;
  }
  if (removedColor == kBlack) RemoveFixup(x, xParent);
  FreeNode(z);
}

// The paths through x are one black short. Removing 1 from an all-black 2 over 1 and 3 turns 3 red
// and moves x to the root, where the loop ends.
void RBTree::RemoveFixup(Node *x, Node *xParent) {
  while (x != root_ && !IsRed(x)) {
    if (x == xParent->left) {
      Node *w = xParent->right;
      // A red sibling is rotated above the parent, so that the cases below have a black one.
      if (IsRed(w)) {
        w->color = kBlack;
        xParent->color = kRed;
        RotateLeft(xParent);
        w = xParent->right;
      }
      if (!IsRed(w->left) && !IsRed(w->right)) {
        w->color = kRed;
        x = xParent;
        xParent = x->parent;
      } else {
        // The far nephew must be red for the last rotation, so a red near nephew is first rotated
        // into its place.
        if (!IsRed(w->right)) {
          w->left->color = kBlack;
          w->color = kRed;
          RotateRight(w);
          w = xParent->right;
        }
        w->color = xParent->color;
        xParent->color = kBlack;
        if (w->right != nullptr) w->right->color = kBlack;
        RotateLeft(xParent);
        // The missing black is restored; this ends the loop and leaves the root to be blackened
        // below.
        x = root_;
      }
    } else {
      Node *w = xParent->left;
      if (IsRed(w)) {
        w->color = kBlack;
        xParent->color = kRed;
        RotateRight(xParent);
        w = xParent->left;
      }
      if (!IsRed(w->right) && !IsRed(w->left)) {
        w->color = kRed;
        x = xParent;
        xParent = x->parent;
      } else {
        if (!IsRed(w->left)) {
          w->right->color = kBlack;
          w->color = kRed;
          RotateLeft(w);
          w = xParent->left;
        }
        w->color = xParent->color;
        xParent->color = kBlack;
        if (w->left != nullptr) w->left->color = kBlack;
        RotateRight(xParent);
        x = root_;
      }
    }
  }
  // A red x makes up the missing black by turning black. x is null when the last node was removed.
  if (x != nullptr) x->color = kBlack;
}

RBTree::RBTreeIterator::RBTreeIterator(RBTree *tree) { Attach(tree); }

void RBTree::RBTreeIterator::Attach(RBTree *tree) {
  tree_ = tree;
  rootSlot_ = tree == nullptr ? nullptr : static_cast<Node **>(tree->RootSlot());
  // Attaching sets no position: Next and Prev return null until a seek finds a node.
  current_ = nullptr;
}

void RBTree::RBTreeIterator::Seek(const TreeKey &key) { current_ = Exact(Root(), key); }

void RBTree::RBTreeIterator::SeekExact(const TreeKey &key) { Seek(key); }

void RBTree::RBTreeIterator::SeekCeil(const TreeKey &key) { current_ = Bound(Root(), key, true); }

void RBTree::RBTreeIterator::SeekToFirst() { current_ = Leftmost(Root()); }

void RBTree::RBTreeIterator::SeekToLast() { current_ = Rightmost(Root()); }

void *RBTree::RBTreeIterator::Next() {
  if (current_ == nullptr) return nullptr;
  // Remove does not update current_, so in a tree without an arena, step off a node before
  // removing it. Once past either end, only a new seek brings the iterator back.
  current_ = Successor(current_);
  return current_ == nullptr ? nullptr : current_->value;
}

void *RBTree::RBTreeIterator::Prev() {
  if (current_ == nullptr) return nullptr;
  current_ = Predecessor(current_);
  return current_ == nullptr ? nullptr : current_->value;
}

const TreeKey *RBTree::RBTreeIterator::Key() const {
  return current_ == nullptr ? nullptr : &current_->key;
}

void *RBTree::RBTreeIterator::Value() const {
  return current_ == nullptr ? nullptr : current_->value;
}

}  // namespace tesk
