/*
 * Prepares operations against their table and sends them round again when that table went stale.
 * PrepareTable maps the path, takes a reference on the open table as `entry`, and has
 * ResolveFamilies fill in the family ids and sort the lists by them. Requeue swaps a stale entry
 * for a new one through the same path and submits the handle again. `entry` is the shared state:
 * while it is set the operation owes one release, which ReleaseEntry pays.
 */
#include "hbase/handles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_tables.h"
#include "platform/client_thread_pools.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/c/c_get.h"
#include "table/c/c_user_info.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

std::atomic<int64_t> opSequenceCounter{0};

// Qualifier order: unsigned bytes, a proper prefix first; equal qualifiers
// newest first.
bool CellBefore(const TeskCKeyValue *a, const TeskCKeyValue *b) {
  const uint64_t n = std::min(a->qualifierLength, b->qualifierLength);
  // A length of 0 skips memcmp, as an empty qualifier may have a null pointer. "ab" sorts before
  // "abc", and "ab" at time 9 before "ab" at time 5.
  const int c = n == 0 ? 0 : std::memcmp(a->qualifier, b->qualifier, n);
  if (c != 0) return c < 0;
  if (a->qualifierLength != b->qualifierLength) return a->qualifierLength < b->qualifierLength;
  return a->time > b->time;
}

bool SameQualifier(const TeskCKeyValue *a, const TeskCKeyValue *b) {
  return a->qualifierLength == b->qualifierLength &&
         (a->qualifierLength == 0 ||
          std::memcmp(a->qualifier, b->qualifier, a->qualifierLength) == 0);
}

// A stable sort that leaves one item alone (std::stable_sort takes a
// buffer from the heap even for that, the common row of one cell).
template <typename Items, typename Before>
void StableSort(Items *items, Before before) {
  if (items->size() > 1) std::stable_sort(items->begin(), items->end(), before);
}

// Mutations also get the ends of each run of equal qualifiers marked, which works only once
// sorting has made them neighbours. For cells a, a, b, firstCell is set on the first and third,
// lastCell on the second and third.
void SortFamilies(TeskCRowConstraint *list, bool mutation) {
  StableSort(&list->families,
             [](const TeskCColumnFamily *a, const TeskCColumnFamily *b) { return a->id < b->id; });
  for (TeskCColumnFamily *family : list->families) {
    StableSort(&family->kvs, CellBefore);
    if (!mutation) continue;
    for (size_t i = 0; i < family->kvs.size(); ++i) {
      TeskCKeyValue *cell = family->kvs[i];
      cell->firstCell = i == 0 || !SameQualifier(family->kvs[i - 1], cell);
      cell->lastCell = i + 1 == family->kvs.size() || !SameQualifier(family->kvs[i + 1], cell);
    }
  }
}

}  // namespace

// fetch_add returns the old value, so the first number is 1 and never meets the -1 a new handle
// starts with.
int64_t NextOpSequence() { return opSequenceCounter.fetch_add(1) + 1; }

void FlushCallerTrace() {
  if (GTrace *trace = CurrentTrace()) trace->GetThreadBuffer()->Flush(true, true);
}

std::string NameText(const char *name, uint64_t length) {
  return name == nullptr ? std::string("(nil)") : std::string(name, length);
}

char *MapTableName(const char *name, uint64_t length) {
  char *path = name != nullptr ? MapTableNameToPath(name, length) : nullptr;
  if (path == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Table %s could not be interpretted as Tesk Table",
               NameText(name, length));
  }
  return path;
}

// Calling it twice is harmless, as the entry is cleared. With the connection gone, the reference
// is dropped without a call into it.
void TeskDBOpHandle::ReleaseEntry() {
  if (entry == nullptr) return;
  if (owner->ConnectionAlive()) owner->connection->ReleaseTableInode(entry);
  entry = nullptr;
}

int TeskDBOpHandle::PrepareTable(const char *path, TeskCRowConstraint **lists, int count,
                                 bool mutation) {
  TeskDBConnectionHandle *connection = owner->connection;
  int err = ApiCommonSetThreadUser(connection->fenn(), connection->userInfo);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
    return err;
  }
  char *mapped = MapTableNameToPath(path, std::strlen(path));
  if (mapped == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Table %s could not be interpretted as Tesk Table", path);
    return kInvalid;
  }
  const std::string tablePath(mapped);
  std::free(mapped);
  TableInodeEntry *opened = nullptr;
  err = connection->GetTableInode(tablePath, &opened);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not open table %s", tablePath);
    return err;
  }
  // Set before ResolveFamilies, which reads the table from it; a failure there gives the reference
  // back at once.
  entry = opened;
  err = ResolveFamilies(lists, count, mutation);
  if (err != 0) ReleaseEntry();
  return err;
}

int TeskDBOpHandle::ResolveFamilies(TeskCRowConstraint **lists, int count, bool mutation) {
  TeskDBConnectionHandle *connection = owner->connection;
  TableHandle *table = TableOf(entry->table);
  int err = 0;
  for (int i = 0; i < count && err == 0; ++i) {
    if (lists[i] == nullptr) continue;
    for (TeskCColumnFamily *family : lists[i]->families) {
      // Family names are the program's bytes: read by their length.
      const KeyBytes name = family->GetName();
      const std::string text(reinterpret_cast<const char *>(name.data), name.length);
      int32_t id = 0;
      err = table != nullptr
                ? ApiCommonGetColumnFamilyId(connection->fenn(), table, text.c_str(), &id)
                : 5;
      if (err != 0) {
        TESK_TRACE(LibHdfsApi, Error, "Could not get column family id for %s, err = %s(%lld)",
                   text, ApiCommonErrorString(err), (long long)err);
        break;
      }
      family->id = id;
    }
    // Sorting waits until the whole list has ids, since families are ordered by id. The first
    // failure ends both loops and leaves that list unsorted.
    if (err == 0) SortFamilies(lists[i], mutation);
  }
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not retrieve column family ids. err=%s(%lld)",
               ApiCommonErrorString(err), (long long)err);
  }
  return err;
}

// `entry` is cleared before PrepareTable so that a failure there cannot release the old reference,
// which is given back once, below, on either outcome. The old entry stays held until then, while
// its path is copied and used.
int TeskDBOpHandle::Requeue(TeskCRowConstraint **lists, int count, bool mutation,
                            bool addExpectedPart) {
  TeskDBConnectionHandle *connection = owner->connection;
  TableInodeEntry *old = entry;
  connection->ExpireTableInode(old);
  entry = nullptr;
  const std::string path = old->path;
  const int err = PrepareTable(path.c_str(), lists, count, mutation);
  connection->ReleaseTableInode(old);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Could not prepare mutation request for enqueue. err = %s(%lld)",
               ApiCommonErrorString(err), (long long)err);
    return err;
  }
  if (mutation) OnRequeue(addExpectedPart);
  // After a successful submit a worker may already own the handle. After a failed one the new
  // entry is still held, and the caller has to release it.
  return ThreadPoolSubmit(this, false) ? 0 : kNotAvailable;
}

}  // namespace tesk
