/*
 * Tracks shared open tables by moving each entry between lists as its state and reference count
 * change. Find gives out an Open entry with a new reference, or makes a New one that its caller
 * opens and then passes to MarkOpen or Forget. Release parks an entry at its last reference, and
 * Expire takes a stale one out of the map while its users keep it. Tables are not closed here:
 * CollectToClose and TakeAll delete entries and return their tables to the caller.
 */
#include "hbase/table_inode_cache.h"

#include "platform/check.h"
#include "platform/trace.h"

namespace tesk {

void TableInodeList::PushFront(TableInodeEntry *entry) {
  entry->prev = nullptr;
  entry->next = head;
  if (head != nullptr) head->prev = entry;
  head = entry;
  if (tail == nullptr) tail = entry;
  ++count;
}

// The entry must be on this very list: on another one, head, tail and count of both would go
// wrong.
void TableInodeList::Remove(TableInodeEntry *entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  else tail = entry->prev;
  entry->next = entry->prev = nullptr;
  --count;
}

// Expired entries have left the map, and the others are in it, so the two loops together delete
// each entry once.
TableInodeCache::~TableInodeCache() {
  for (auto &item : lookup_) delete item.second;
  for (TableInodeEntry *e = expired_.head; e != nullptr;) {
    TableInodeEntry *next = e->next;
    delete e;
    e = next;
  }
}

TableInodeEntry *TableInodeCache::Find(const std::string &path, uint64_t nowMs,
                                       uint64_t thresholdMs) {
  TESK_TRACE(LibHdfsApi, Debug, "getTeskTableInode: %s", path);
  auto it = lookup_.find(path);
  // Only Open entries go stale. With a time of 1000 and a threshold of 500, the entry is still
  // shared at 1500 and replaced at 1501.
  if (it != lookup_.end() && it->second->state == TableInodeState::Open &&
      it->second->expireAtMs < nowMs) {
    Expire(it->second);
    // Expire erased the map item, so the iterator is no longer valid; end() leads to a new entry
    // under the same path while old users keep theirs.
    it = lookup_.end();
  }
  if (it == lookup_.end()) {
    auto *entry = new TableInodeEntry();
    entry->path = path;
    entry->expireAtMs = nowMs + thresholdMs;
    // A New entry is in the map, so later callers find it, but it has no reference and is on no
    // list yet.
    lookup_[path] = entry;
    return entry;
  }
  TableInodeEntry *entry = it->second;
  if (entry->state == TableInodeState::Open) {
    if (++entry->refCount == 1) {
      TESK_TRACE(LibHdfsApi, Debug, "getTeskTableInode: Moving from unrefedList to refed List");
      unrefed_.Remove(entry);
      refed_.PushFront(entry);
    }
    TESK_TRACE(LibHdfsApi, Debug, "getTeskTableInode: ref: %llu",
               (unsigned long long)entry->refCount);
  }
  return entry;
}

void TableInodeCache::Release(TableInodeEntry *entry, uint64_t nowMs) {
  if (entry == nullptr) return;
  --entry->refCount;
  // It is already on the expired list and waits there for CollectToClose to find it without
  // references.
  if (entry->state == TableInodeState::Expired) return;
  TESK_TRACE(LibHdfsApi, Debug, "releaseTeskTableInode: unRef Inode %s, count %d",
             entry->table != nullptr ? entry->path.c_str() : "(nil)",
             static_cast<int>(entry->refCount));
  if (entry->refCount == 0) {
    TESK_TRACE(LibHdfsApi, Debug, "Moving Inode %s to unrefList", entry->path);
    refed_.Remove(entry);
    unrefed_.PushFront(entry);
  }
  // Must follow the list move above, because Expire picks the list to remove from by the reference
  // count.
  if (entry->expireAtMs < nowMs) Expire(entry);
}

void TableInodeCache::Expire(TableInodeEntry *entry) {
  if (entry->state != TableInodeState::Open) return;
  TESK_TRACE(LibHdfsApi, Debug, "expireInode: expiring Inode for %s", entry->path);
  (entry->refCount == 0 ? unrefed_ : refed_).Remove(entry);
  lookup_.erase(entry->path);
  entry->state = TableInodeState::Expired;
  expired_.PushFront(entry);
}

// Leaves refCount alone, so the caller must account for its references itself. The lifetime starts
// again from the time given here, and all waiters are woken.
void TableInodeCache::MarkOpen(TableInodeEntry *entry, Inode *table, uint64_t nowMs,
                               uint64_t thresholdMs) {
  entry->table = table;
  entry->state = TableInodeState::Open;
  entry->expireAtMs = nowMs + thresholdMs;
  refed_.PushFront(entry);
  entry->opened.notify_all();
}

void TableInodeCache::Forget(TableInodeEntry *entry) {
  // Only for an entry on no list, as a list would keep a dangling pointer.
  lookup_.erase(entry->path);
  delete entry;
}

bool TableInodeCache::NeedsFlusher(uint64_t limit) const {
  return expired_.count != 0 ||
         (limit != 0 && refed_.count + unrefed_.count > limit && unrefed_.count != 0);
}

std::vector<ClosingTable> TableInodeCache::CollectToClose(uint64_t limit) {
  std::vector<ClosingTable> out;
  // Tables in use are not closed by count. With limit 10, 8 referenced and 4 unreferenced, the two
  // released longest ago go; with 11 and 1, one goes and 11 stay.
  while (limit != 0 && refed_.count + unrefed_.count > limit && unrefed_.count != 0) {
    TableInodeEntry *entry = unrefed_.tail;
    unrefed_.Remove(entry);
    out.push_back({entry->path, entry->table});
    TESK_TRACE(LibHdfsApi, Debug, "Removing Inode %s from Unrefed List", entry->path);
    const auto it = lookup_.find(entry->path);
    TESK_CHECK_TEXT(it != lookup_.end(), "it != lookupMap.end()");
    lookup_.erase(it);
    delete entry;
  }
  for (TableInodeEntry *e = expired_.head; e != nullptr;) {
    TableInodeEntry *next = e->next;
    if (e->refCount == 0) {
      out.push_back({e->path, e->table});
      TESK_TRACE(LibHdfsApi, Debug, "Removing Inode %s from Expired List", e->path);
      expired_.Remove(e);
      delete e;
    }
    e = next;
  }
  return out;
}

std::vector<ClosingTable> TableInodeCache::TakeAll(uint64_t *referenced) {
  *referenced = refed_.count;
  std::vector<ClosingTable> out;
  for (TableInodeList *list : {&refed_, &unrefed_, &expired_}) {
    while (TableInodeEntry *entry = list->head) {
      list->Remove(entry);
      // An expired entry's path may already belong to a newer entry, which erasing by path would
      // drop from the map.
      if (list != &expired_) lookup_.erase(entry->path);
      out.push_back({entry->path, entry->table});
      delete entry;
    }
  }
  return out;
}

TableInodeEntry *TableInodeCache::Lookup(const std::string &path) const {
  auto it = lookup_.find(path);
  return it == lookup_.end() ? nullptr : it->second;
}

std::vector<TableInodeEntry *> TableInodeCache::Referenced() const {
  std::vector<TableInodeEntry *> out;
  for (TableInodeEntry *e = refed_.head; e != nullptr; e = e->next) out.push_back(e);
  return out;
}

}  // namespace tesk
