// An ordered map from byte-string keys to caller-owned value pointers: a
// red-black tree behind the abstract GTree interface. A table inode keeps its
// put buffers in one, keyed by the start key of each buffer's key range.
#pragma once

#include <cstdint>

namespace tesk {

class Arena;

// A byte-string key. A null pointer or a length of 0 is the empty key, which
// sorts before every other key.
struct TreeKey {
  const void *data = nullptr;
  uint64_t len = 0;
};

// Bytes over the shorter length decide; otherwise the shorter key is
// smaller. With a null pointer on either side only the lengths count.
int CompareTreeKeys(const TreeKey &a, const TreeKey &b);

class GTree {
 public:
  class GTreeIterator {
   public:
    virtual ~GTreeIterator() = default;
    virtual void Seek(const TreeKey &key) = 0;
    virtual void SeekExact(const TreeKey &key) = 0;
    virtual void SeekCeil(const TreeKey &key) = 0;
    virtual void SeekToFirst() = 0;
    virtual void SeekToLast() = 0;
    virtual void *Next() = 0;
    virtual void *Prev() = 0;
    virtual const TreeKey *Key() const = 0;
    virtual void *Value() const = 0;
    virtual bool Valid() const = 0;
  };

  virtual ~GTree() = default;
  virtual void *RootSlot() = 0;
  virtual void *Find(const TreeKey &key) const = 0;
  virtual void *FindCeil(TreeKey *key) const = 0;
  virtual void *FindFloor(TreeKey *key) const = 0;
  virtual void **FindOrInsert(const TreeKey &key) = 0;
  virtual void *Insert(const TreeKey &key, void *value) = 0;
  virtual void Remove(const TreeKey &key) = 0;
};

class RBTree : public GTree {
 public:
  struct Node {
    Node *left = nullptr;
    Node *right = nullptr;
    Node *parent = nullptr;
    uint32_t color = 1;  // 1 red, 0 black
    TreeKey key;         // owned copy, NUL-terminated; empty key: null data
    void *value = nullptr;
  };

  class RBTreeIterator : public GTreeIterator {
   public:
    explicit RBTreeIterator(RBTree *tree = nullptr);
    void Attach(RBTree *tree);
    void Seek(const TreeKey &key) override;
    void SeekExact(const TreeKey &key) override;
    void SeekCeil(const TreeKey &key) override;
    void SeekToFirst() override;
    void SeekToLast() override;
    void *Next() override;
    void *Prev() override;
    const TreeKey *Key() const override;
    void *Value() const override;
    bool Valid() const override { return current_ != nullptr; }

   private:
    Node *Root() const { return rootSlot_ == nullptr ? nullptr : *rootSlot_; }

    RBTree *tree_ = nullptr;
    Node *current_ = nullptr;
    Node **rootSlot_ = nullptr;
  };

  // Without an arena nodes and key copies come from the heap and are freed
  // by Remove; with one they come from the arena and are never freed singly.
  explicit RBTree(Arena *arena = nullptr);
  ~RBTree() override;
  RBTree(const RBTree &) = delete;
  RBTree &operator=(const RBTree &) = delete;

  void *RootSlot() override { return &root_; }
  void *Find(const TreeKey &key) const override;
  // The entry with an equal key, else the next greater (FindCeil) or next
  // smaller (FindFloor) one: its key is written back into `key` and its
  // value returned. Null, with `key` untouched, when there is none.
  void *FindCeil(TreeKey *key) const override;
  void *FindFloor(TreeKey *key) const override;
  // The value slot of the key's entry, inserted with a null value if new.
  void **FindOrInsert(const TreeKey &key) override;
  // Null after inserting; the existing node (kept as it is) when the key is
  // already present. Null is also returned when memory runs out.
  void *Insert(const TreeKey &key, void *value) override;
  void Remove(const TreeKey &key) override;

  // Bytes held: one node size per node plus the key lengths.
  int64_t total() const { return total_; }

 private:
  Node *Lookup(const TreeKey &key) const;
  Node *NewNode(const TreeKey &key, void *value);
  void FreeNode(Node *node);
  void RotateLeft(Node *x);
  void RotateRight(Node *x);
  void InsertFixup(Node *z);
  void RemoveFixup(Node *x, Node *xParent);
  void Transplant(Node *u, Node *v);
  void FreeAll(Node *node);

  int64_t total_ = 0;
  Arena *arena_ = nullptr;
  Node *root_ = nullptr;
};

}  // namespace tesk
