/*
 * Builds and walks a tree of projected paths whose nodes all live in the tree's arena. Insert
 * walks a path from the root with a set of current nodes, because a "[]" segment continues from
 * two nodes at once, then marks the nodes where it ends. An exact index child hides the
 * all-elements child beside it, so Insert finishes by copying all-elements subtrees into such
 * children. Lookups and child iterators write positions into the nodes they return, so reading the
 * tree also changes it.
 */
#include "rowfmt/projection_tree.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "rowfmt/byte_cursor.h"
#include "rowfmt/field_path.h"

namespace tesk {

namespace {

// Compares bytes first, then length, so a prefix sorts first: "ab" comes before "abc". An empty
// key has a null pointer, hence no memcmp when n is 0.
int CompareKeys(const char *a, uint32_t na, const char *b, uint32_t nb) {
  uint32_t n = std::min(na, nb);
  int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

FPTreeNodeV2 *NewNode(Arena *arena, FPTreeNodeV2 *parent) {
  auto *node = new (arena->Allocate(sizeof(FPTreeNodeV2))) FPTreeNodeV2();
  node->arena = arena;
  node->parent = parent;
  return node;
}

// The index child with `index` under `node`, created and linked in
// ascending order when missing (its projected bit taken from `like`).
FPTreeNodeV2 *IndexChildOf(FPTreeNodeV2 *node, int32_t index, const FPTreeNodeV2 *like) {
  FPTreeNodeV2 **link = &node->indexChildren;
  while (*link && (*link)->index < index) link = &(*link)->nextSibling;
  if (*link && (*link)->index == index) return *link;
  FPTreeNodeV2 *child = FPTreeNodeV2::NewIndexChild(node->arena, index, node);
  if (like) child->flags |= like->flags & FPTreeNodeV2::kProjected;
  child->nextSibling = *link;
  *link = child;
  ++node->childCount;
  return child;
}

FPTreeNodeV2 *NamedChildOf(FPTreeNodeV2 *node, const char *key, uint32_t length,
                           const FPTreeNodeV2 *like) {
  // Holding the link rather than the node lets the head and the middle of the list be handled
  // alike. With "a" and "c" present, "b" stops at the link out of "a" and is inserted there.
  FPTreeNodeV2 **link = &node->namedChildren;
  while (*link && CompareKeys((*link)->key, (*link)->keyLength, key, length) < 0)
    link = &(*link)->nextSibling;
  if (*link && CompareKeys((*link)->key, (*link)->keyLength, key, length) == 0) return *link;
  FPTreeNodeV2 *child = FPTreeNodeV2::NewNamedChild(node->arena, key, length, node);
  if (like) child->flags |= like->flags & FPTreeNodeV2::kProjected;
  child->nextSibling = *link;
  *link = child;
  ++node->childCount;
  return child;
}

// The index starts at 0 but has no fixed meaning here: NextChildFor and FPTreeChildIterator
// overwrite it with the position they are at.
FPTreeNodeV2 *AllElementsOf(FPTreeNodeV2 *node, const FPTreeNodeV2 *like) {
  if (node->allElements == nullptr) {
    node->allElements = FPTreeNodeV2::NewIndexChild(node->arena, 0, node);
    if (like) node->allElements->flags |= like->flags & FPTreeNodeV2::kProjected;
    ++node->childCount;
  }
  return node->allElements;
}

}  // namespace

FPTreeNodeV2 *FPTreeNodeV2::NewNamedChild(Arena *arena, const char *key, uint32_t length,
                                          FPTreeNodeV2 *parent) {
  FPTreeNodeV2 *node = NewNode(arena, parent);
  if (length > 0) {  // kept in the tree's arena: paths are often temporaries
    auto *copy = static_cast<char *>(arena->AllocateUnaligned(length));
    std::memcpy(copy, key, length);
    node->key = copy;
  }
  node->keyLength = length;
  node->flags = length == 0 ? kIndexType
                            : static_cast<uint8_t>(parent ? parent->flags & kIndexType : 0);
  return node;
}

FPTreeNodeV2 *FPTreeNodeV2::NewIndexChild(Arena *arena, int32_t index, FPTreeNodeV2 *parent) {
  FPTreeNodeV2 *node = NewNode(arena, parent);
  node->index = index;
  node->flags = kIndexType;
  return node;
}

FPTreeNodeV2 *FPTreeNodeV2::IndexChild(int32_t i) const {
  for (FPTreeNodeV2 *c = indexChildren; c && c->index <= i; c = c->nextSibling)
    if (c->index == i) return c;
  return nullptr;
}

FPTreeNodeV2 *FPTreeNodeV2::NamedChild(const char *name, uint32_t length) const {
  for (FPTreeNodeV2 *c = namedChildren; c; c = c->nextSibling) {
    int order = CompareKeys(c->key, c->keyLength, name, length);
    if (order == 0) return c;
    if (order > 0) break;
  }
  return nullptr;
}

// The segment's own number plays no part; the node's counter decides, and it stays advanced after
// the lookup. With "[]" and index child 2, three calls give the "[]" node for 0 and 1, then child
// 2. A miss leaves the counter unchanged.
FPTreeNodeV2 *FPTreeNodeV2::NextChildFor(const char *name, uint32_t length, bool isSubscript) {
  if (!isSubscript) return NamedChild(name, length);
  FPTreeNodeV2 *child = IndexChild(positionCounter);
  if (child == nullptr) child = allElements;
  if (child == nullptr) return nullptr;
  child->index = positionCounter++;
  return child;
}

int FPTreeV2::Insert(const char *path, uint32_t length, bool option, FPTreeVisitor visitor,
                     void *context, FPTreeNodeV2 ***nodes, uint32_t *count) {
  std::vector<FPTreeNodeV2 *> level{&root_}, next;
  if (visitor) visitor(context, &root_);
  FieldPathIterator it(path, length);
  bool anySubscript = false;
  while (it.HasMore()) {
    PathSegment seg;
    if (it.Next(&seg) != 0) return kDocMalformed;
    anySubscript |= seg.subscript;
    uint32_t position = 0;
    // Node indexes are int32_t, so a larger position is refused before the cast below.
    if (seg.subscript && seg.length > 0 &&
        (!ParsePosition(seg.data, seg.length, &position) || position > INT32_MAX))
      return kDocMalformed;
    next.clear();
    for (FPTreeNodeV2 *node : level) {
      // Both the element node and the array node go on, so "a[].b" ends at b under a's elements
      // and also at b directly under a. A node can appear twice: "a[][]" ends with four entries,
      // two of them the same "[]" node.
      if (seg.subscript && seg.length == 0) {
        next.push_back(AllElementsOf(node, nullptr));
        next.push_back(node);
      } else if (seg.subscript) {
        next.push_back(IndexChildOf(node, static_cast<int32_t>(position), nullptr));
      } else {
        next.push_back(NamedChildOf(node, seg.data, seg.length, nullptr));
      }
    }
    level.swap(next);
    if (visitor)
      for (FPTreeNodeV2 *node : level) visitor(context, node);
  }
  // Marked only once the whole path has parsed, so a malformed path projects nothing. Inserting a
  // path again replaces its option.
  for (FPTreeNodeV2 *node : level) {
    node->flags |= FPTreeNodeV2::kProjected;
    node->flags = static_cast<uint8_t>((node->flags & ~FPTreeNodeV2::kOption) |
                                       (option ? FPTreeNodeV2::kOption : 0));
  }
  // Must follow the marking, since the copied nodes take their projected bit from the originals.
  // Only a subscript can reach or create the children concerned.
  if (anySubscript) PropagateAllElements(&root_);
  if (nodes) {
    // The array lies in the tree's arena and lives as long as the tree.
    auto **out = static_cast<FPTreeNodeV2 **>(
        arena_.Allocate(sizeof(FPTreeNodeV2 *) * level.size()));
    std::copy(level.begin(), level.end(), out);
    *nodes = out;
    if (count) *count = static_cast<uint32_t>(level.size());
  }
  return 0;
}

FPTreeNodeV2 *FPTreeV2::Lookup(const char *path, uint32_t length, FPTreeVisitor visitor,
                               void *context) {
  FieldPathIterator it(path, length);
  FPTreeNodeV2 *node = &root_;
  if (visitor) visitor(context, node);
  while (it.HasMore()) {
    PathSegment seg;
    if (it.Next(&seg) != 0) return nullptr;
    node = node->NextChildFor(seg.data, seg.length, seg.subscript);
    if (node == nullptr) return nullptr;
    if (visitor) visitor(context, node);
  }
  return node;
}

void PropagateAllElements(FPTreeNodeV2 *node) {
  // With "a[].b" and "a[2].c", element 2 has its own node, and a walk that lands there never sees
  // the "[]" node. Copying b under it keeps b projected for element 2.
  if (node->allElements && node->indexChildren) {
    for (FPTreeNodeV2 *x = node->indexChildren; x; x = x->nextSibling)
      if (node->allElements->IndexChild(x->index) == nullptr) MergeInto(x, node->allElements);
    return;
  }
  if (node->allElements) PropagateAllElements(node->allElements);
  for (FPTreeNodeV2 *c = node->indexChildren; c; c = c->nextSibling) PropagateAllElements(c);
  for (FPTreeNodeV2 *c = node->namedChildren; c; c = c->nextSibling) PropagateAllElements(c);
}

// The flags of `d` itself stay as they are, and so do those of children it already has. Only
// children created here take the projected bit; the option bit is not copied.
void MergeInto(FPTreeNodeV2 *d, const FPTreeNodeV2 *s) {
  if (const FPTreeNodeV2 *all = s->allElements) {
    MergeInto(AllElementsOf(d, all), all);
    for (FPTreeNodeV2 *y = d->indexChildren; y; y = y->nextSibling)
      if (all->IndexChild(y->index) == nullptr) MergeInto(y, all);
  }
  for (const FPTreeNodeV2 *c = s->indexChildren; c; c = c->nextSibling)
    MergeInto(IndexChildOf(d, c->index, c), c);
  for (const FPTreeNodeV2 *c = s->namedChildren; c; c = c->nextSibling)
    MergeInto(NamedChildOf(d, c->key, c->keyLength, c), c);
}

void FPTreeChildIterator::Init(FPTreeNodeV2 *node, bool arrayMode) {
  node_ = node;
  arrayMode_ = arrayMode;
  position_ = 0;
  if (arrayMode)
    Seek();
  else
    current_ = node->namedChildren;
}

// The exact child wins over the all-elements child. With neither at this position, the walk jumps
// to the next higher index: children 1 and 4 alone give positions 1 and 4, then the end.
void FPTreeChildIterator::Seek() {
  current_ = node_->allElements;
  if (FPTreeNodeV2 *exact = node_->IndexChild(position_)) {
    current_ = exact;
    return;
  }
  if (current_ != nullptr) return;
  for (FPTreeNodeV2 *c = node_->indexChildren; c; c = c->nextSibling) {
    if (c->index > position_) {
      current_ = c;
      position_ = c->index;
      return;
    }
  }
}

// In array mode position() has already moved on when this returns: with children 1 and 4, it reads
// 4 after child 1. The position of the returned child is in its index, which the next call may
// overwrite when both return the same "[]" node.
FPTreeNodeV2 *FPTreeChildIterator::Next() {
  FPTreeNodeV2 *child = current_;
  if (child == nullptr) return nullptr;
  if (!arrayMode_) {
    current_ = child->nextSibling;
    return child;
  }
  child->index = position_++;
  Seek();
  return child;
}

}  // namespace tesk
