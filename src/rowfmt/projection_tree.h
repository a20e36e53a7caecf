// The set of field paths a reduction projects, as a tree of path segments:
// each node is a field name, an array position or all positions of an
// array ("[]"), and records whether a projected path ends there.
#pragma once

#include <cstdint>

#include "platform/arena.h"

namespace tesk {

struct FPTreeNodeV2 {
  static constexpr uint8_t kIndexType = 1;  // index, all-elements or root node
  static constexpr uint8_t kProjected = 2;  // a projected path ends here
  static constexpr uint8_t kOption = 4;     // the option given with that path

  Arena *arena = nullptr;
  const char *key = nullptr;  // a copy in the tree's arena
  uint32_t keyLength = 0;
  int32_t index = 0;
  FPTreeNodeV2 *parent = nullptr;
  FPTreeNodeV2 *allElements = nullptr;
  FPTreeNodeV2 *indexChildren = nullptr;  // ascending index
  FPTreeNodeV2 *namedChildren = nullptr;  // ascending key
  int32_t childCount = 0;
  FPTreeNodeV2 *nextSibling = nullptr;
  uint8_t flags = 0;
  int32_t positionCounter = 0;

  // Unlinked new nodes. A named node is index-type when its key is empty,
  // else it takes its parent's bit.
  static FPTreeNodeV2 *NewNamedChild(Arena *arena, const char *key, uint32_t length,
                                     FPTreeNodeV2 *parent);
  static FPTreeNodeV2 *NewIndexChild(Arena *arena, int32_t index, FPTreeNodeV2 *parent);

  bool IsProjected() const { return (flags & kProjected) != 0; }
  FPTreeNodeV2 *IndexChild(int32_t i) const;
  FPTreeNodeV2 *NamedChild(const char *name, uint32_t length) const;
  // One step of a lookup: a name, or the next array position.
  FPTreeNodeV2 *NextChildFor(const char *name, uint32_t length, bool isSubscript);
};

// Visitor of the nodes a path passes.
using FPTreeVisitor = void (*)(void *context, FPTreeNodeV2 *node);

class FPTreeV2 {
 public:
  FPTreeV2() : arena_(TagFPTree) { root_.arena = &arena_; root_.flags = FPTreeNodeV2::kIndexType; }
  FPTreeV2(const FPTreeV2 &) = delete;
  FPTreeV2 &operator=(const FPTreeV2 &) = delete;

  // Adds one projected path; `nodes` (when given) receives the nodes where
  // it ends. 0, or 22 for a path that does not parse.
  int Insert(const char *path, uint32_t length, bool option, FPTreeVisitor visitor,
             void *context, FPTreeNodeV2 ***nodes, uint32_t *count);
  // The node where the path ends, or null.
  FPTreeNodeV2 *Lookup(const char *path, uint32_t length, FPTreeVisitor visitor,
                       void *context);
  FPTreeNodeV2 *root() { return &root_; }

 private:
  Arena arena_;
  FPTreeNodeV2 root_;
};

// Copies all-elements subtrees into the index children beside them.
void PropagateAllElements(FPTreeNodeV2 *node);
// Adds the subtree below `source` to the subtree below `destination`.
void MergeInto(FPTreeNodeV2 *destination, const FPTreeNodeV2 *source);

// Walks the children of one node: named children in key order, or array
// positions in turn (without end when there is an all-elements child).
class FPTreeChildIterator {
 public:
  void Init(FPTreeNodeV2 *node, bool arrayMode);
  FPTreeNodeV2 *Next();
  int32_t position() const { return position_; }

 private:
  void Seek();
  FPTreeNodeV2 *node_ = nullptr;
  FPTreeNodeV2 *current_ = nullptr;
  bool arrayMode_ = false;
  int32_t position_ = 0;
};

}  // namespace tesk
