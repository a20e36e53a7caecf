/*
 * Keeps strings by id in a chained hash table, with a map in front that adds optional locking. The
 * table's own functions take no lock; the map's operations hold the guard while they use the
 * table. Nodes and strings have separate lifetimes: removing or freeing a node leaves its string
 * alone. DeleteValues therefore has to run before Clear if the map is to free the strings, as
 * afterwards no node leads to them.
 */
#include "rowfmt/id_string_map.h"

namespace tesk {

IdHashTable::~IdHashTable() { FreeNodes(); }

uint32_t IdHashTable::BucketOf(int32_t id) const {
  // Sign extension affects the bucket: with 7 buckets, id -1 becomes 2^64 - 1 and lands in bucket
  // 1, whereas 2^32 - 1 would land in 3.
  return heads.empty() ? 0 : uint32_t(uint64_t(int64_t(id)) % heads.size());
}

void IdHashTable::Insert(int32_t id, std::string *value) {
  if (heads.empty()) heads.resize(1, nullptr);  // the owner freed the buckets
  IdHashNode *&head = heads[BucketOf(id)];
  // The new node goes in front, so it hides older nodes with the same id from Find.
  head = new IdHashNode{id, head, value};
  ++entryCount;
}

bool IdHashTable::RemoveFirst(int32_t id) {
  if (heads.empty()) return false;
  // `link` addresses the pointer that leads to the node, so unlinking the head needs no special
  // case.
  for (IdHashNode **link = &heads[BucketOf(id)]; *link != nullptr; link = &(*link)->next) {
    if ((*link)->id == id) {
      IdHashNode *node = *link;
      *link = node->next;
      delete node;
      --entryCount;
      return true;
    }
  }
  return false;
}

IdHashNode *IdHashTable::FindInBucket(uint32_t bucket, int32_t id) const {
  // Also covers a table without buckets, for which BucketOf returns 0.
  if (bucket >= heads.size()) return nullptr;
  for (IdHashNode *node = heads[bucket]; node != nullptr; node = node->next) {
    if (node->id == id) return node;
  }
  return nullptr;
}

IdHashNode *IdHashTable::Find(int32_t id) const { return FindInBucket(BucketOf(id), id); }

void IdHashTable::FreeNodes() {
  for (IdHashNode *&head : heads) {
    while (head != nullptr) {
      IdHashNode *next = head->next;
      delete head;
      head = next;
    }
  }
  entryCount = 0;
}

IdStringMap::IdStringMap(bool isShare, IdHashTable *table)
    : isShare_(isShare),
      mutex_(isShare ? std::make_unique<std::mutex>() : nullptr),
      table_(table) {}

std::unique_lock<std::mutex> IdStringMap::Guard() {
  // An unshared map gets a lock that owns no mutex. The mutex is not recursive, so a method
  // holding the guard must use the table directly and not call another locking method.
  return mutex_ ? std::unique_lock<std::mutex>(*mutex_) : std::unique_lock<std::mutex>();
}

std::string *IdStringMap::Lookup(int32_t id) {
  auto lock = Guard();
  IdHashNode *node = table_->Find(id);
  return node != nullptr ? node->value : nullptr;
}

std::string *IdStringMap::Replace(int32_t id, std::string *value, bool *inserted) {
  auto lock = Guard();
  IdHashNode *node = table_->Find(id);
  std::string *previous = nullptr;
  // A node without a value is not removed; the new node is placed ahead of it and entryCount
  // grows.
  if (node != nullptr && node->value != nullptr) {
    const bool same = value != nullptr ? *node->value == *value : false;
    if (same) {
      *inserted = false;
      return nullptr;
    }
    previous = node->value;
    table_->RemoveFirst(id);
  }
  table_->Insert(id, value);
  *inserted = true;
  return previous;
}

void IdStringMap::DeleteValues() {
  auto lock = Guard();
  for (IdHashNode *head : table_->heads) {
    for (IdHashNode *node = head; node != nullptr; node = node->next) {
      delete node->value;
      // Nulling the pointer makes a repeated call harmless. Each string must belong to one node
      // only, or it would be deleted twice.
      node->value = nullptr;
    }
  }
}

void IdStringMap::Clear() {
  auto lock = Guard();
  table_->FreeNodes();
}

std::string IdStringMap::Dump() {
  auto lock = Guard();
  std::string out = "isShare(" + std::to_string(isShare_ ? 1 : 0) + ", size(" +
                    std::to_string(table_->entryCount) + ")\n";
  for (IdHashNode *head : table_->heads) {
    for (IdHashNode *node = head; node != nullptr; node = node->next) {
      if (node->value == nullptr) continue;
      // Looks the id up again, so a hidden duplicate shows its own value beside the one that
      // Lookup would return.
      const IdHashNode *first = table_->Find(node->id);
      const std::string found = first != nullptr && first->value != nullptr ? *first->value : "";
      out += "cfid(" + std::to_string(uint32_t(node->id)) + "), cfPath(" + *node->value +
             "), lookup(" + std::to_string(found.size()) + ":" + found + ")\n";
    }
  }
  return out;
}

void IdStringMap::DeleteAllBuckets(IdHashTable *table) {
  table->FreeNodes();
  // Swapping with an empty vector releases the array, which clear() need not do. A later Insert
  // starts again with one bucket.
  std::vector<IdHashNode *>().swap(table->heads);
}

}  // namespace tesk
