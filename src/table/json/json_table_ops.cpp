/*
 * Turns JSON documents into table rows and back, with the results placed in the caller's arena.
 * Writes split each record into family buffers and send one conditional update per row. Gets map
 * field paths to family columns, fetch the rows in one batch and decode each into a record, while
 * scans decode one row at a time. Gets and projections share the same path mapping, so they agree
 * on which family serves a path. Codes and records last as long as the arena and are not freed one
 * by one.
 */
#include "table/json/json_table_ops.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "dbserver.pb.h"
#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "rowfmt/id_string_map.h"
#include "table/c/c_get.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "table/common/result_arenas.h"

namespace tesk {

namespace {

// A family path covers a field path when it is a prefix that ends where a
// segment of the field path ends.
bool CoversFieldPath(const std::string &family, KeyBytes path) {
  // The empty path of the default family never matches here; that family is reached only as the
  // fallback in ResolveFieldPathFamily. The length test also keeps the comparison below inside the
  // field path.
  if (family.empty() || family.size() > path.length) return false;
  if (std::memcmp(family.data(), path.data, family.size()) != 0) return false;
  if (family.size() == path.length) return true;
  char next = static_cast<char>(path.data[family.size()]);
  // The family "a.b" covers "a.b", "a.b.c" and "a.b[0]", but not "a.bc", where the next byte is
  // 'c'.
  return next == '.' || next == '[';
}

// Asks for one byte more than it fills, so an empty copy without a terminator still requests
// memory and null means only that the allocation failed.
uint8_t *ArenaCopy(Arena *arena, const void *bytes, uint64_t length, bool terminate) {
  auto *copy = static_cast<uint8_t *>(arena->AllocateUnaligned(length + (terminate ? 1 : 0) + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, bytes, length);
  if (terminate) copy[length] = 0;
  return copy;
}

// One field path as a column. Its bytes are borrowed from the arena or, for the default family's
// qualifier, from the caller's path.
struct MappedPath {
  KeyBytes qualifier;
  int32_t familyId;
  KeyBytes groupName;
};

// Stops at the first path that cannot be mapped and returns its error; the paths mapped before it
// are then left in `out`, unsorted.
int MapPaths(JsonTableLayout *table, Arena *arena, const KeyBytes *paths, int count,
             std::vector<MappedPath> *out) {
  for (int i = 0; i < count; ++i) {
    MappedPath m{};
    int err = ResolveFieldPathFamily(table, arena, paths[i], &m.qualifier, &m.familyId,
                                     &m.groupName);
    if (err != 0) return err;
    out->push_back(m);
  }
  // Brings the columns of one family together, which BuildJsonProjection relies on. Families 3, 1,
  // 3 become 1, 3, 3, and the two paths of family 3 keep the order in which they were given.
  std::stable_sort(out->begin(), out->end(), [](const MappedPath &a, const MappedPath &b) {
    return a.familyId < b.familyId;
  });
  return 0;
}

// Makes at least one slot, so a count of zero still gives a pointer and null means out of memory.
// The slots are value-initialised, so codes and applied flags start at 0. Nothing here runs
// destructors, so T must not own anything.
template <typename T>
T *ArenaArray(Arena *arena, int count) {
  int slots = count > 0 ? count : 1;
  auto *array = static_cast<T *>(arena->Allocate(sizeof(T) * slots));
  if (array != nullptr)
    for (int i = 0; i < slots; ++i) new (&array[i]) T();
  return array;
}

// The records borrow from the get's result arenas: their blocks move to
// the caller's arena, which frees them with its own, and the emptied
// result arenas go.
void AdoptResultArenas(Arena *arena, Arena *results) {
  // The whole chain is searched before the first block moves. If the caller's arena is part of it,
  // nothing is adopted or freed, since freeing the chain would take the caller's memory along.
  for (Arena *a = results; a != nullptr; a = a->next()) {
    if (a == arena) return;  // not a chain of result arenas
  }
  for (Arena *a = results; a != nullptr; a = a->next()) arena->Adopt(a);
  apiCommonFreeArenas(results);
}

}  // namespace

int ResolveFieldPathFamily(JsonTableLayout *table, Arena *arena, KeyBytes path,
                           KeyBytes *qualifier, int32_t *familyId, KeyBytes *groupName) {
  const JsonPathToIdMap *map = nullptr;
  int err = table->GetJsonPathToIdMap(&map);
  if (err != 0 || map == nullptr) {
    std::printf("ERROR: Failed to get path to CF id map, err %d\n", err);
    // A result of 0 with a null map, and kNoEntry, both become kInvalid, so a table without a path
    // map is not mistaken for a missing entry. Other errors pass through.
    return err != 0 && err != kNoEntry ? err : kInvalid;
  }
  // The longest covering path wins: with families "a" and "a.b", the path "a.b.c" goes to "a.b"
  // whatever the order of the map.
  const std::pair<std::string, int32_t> *best = nullptr;
  for (const auto &entry : *map)
    if (CoversFieldPath(entry.first, path) &&
        (best == nullptr || entry.first.size() > best->first.size()))
      best = &entry;
  // `best` points into the map, so the path and id are copied before the map is released. After
  // that `best` is only tested for null.
  std::string bestPath = best ? best->first : std::string();
  int32_t bestId = best ? best->second : 0;
  table->ReleaseJsonPathToIdMap(map);
  if (best != nullptr) {
    // For "a.b.c" in the family "a.b", two bytes are left, ".c", and the qualifier is the three
    // bytes "v.c". A path equal to the family's own leaves nothing, and the qualifier is just "v".
    uint64_t rest = path.length - bestPath.size();
    auto *q = static_cast<uint8_t *>(arena->AllocateUnaligned(rest + 1));
    if (q == nullptr) return kNoMemory;
    q[0] = 'v';
    if (rest > 0) std::memcpy(q + 1, path.data + bestPath.size(), rest);
    *qualifier = KeyBytes{q, rest + 1};
    *familyId = bestId;
    *groupName =
        KeyBytes{ArenaCopy(arena, bestPath.data(), bestPath.size(), true), bestPath.size()};
    return 0;
  }
  // No family path covers the field, so the default family takes it. The qualifier is then the
  // caller's own path, uncopied and without the leading 'v', so those bytes must outlive it.
  err = table->GetColumnFamilyId("default", familyId);
  if (err != 0) {
    std::printf("ERROR: %d - cannot get default family id\n", err);
    return err;
  }
  *qualifier = path;
  *groupName = KeyBytes{ArenaCopy(arena, "default", 7, true), 7};
  return 0;
}

int BuildJsonProjection(JsonTableLayout *table, Arena *arena, const KeyBytes *paths, int count,
                        fs::RowConstraint *constraint) {
  std::vector<MappedPath> mapped;
  int err = MapPaths(table, arena, paths, count, &mapped);
  if (err != 0) return err;
  constraint->set_maxversions(1);
  fs::Qualifier *family = nullptr;
  for (const MappedPath &m : mapped) {
    // A new family message starts whenever the id changes. This gives one message per family only
    // because the paths come sorted by family id. Without paths the constraint gets its version
    // limit and no families.
    if (family == nullptr || family->familyid() != m.familyId) {
      family = constraint->add_families();
      family->set_familyid(m.familyId);
    }
    family->add_qualifiers(reinterpret_cast<const char *>(m.qualifier.data), m.qualifier.length);
  }
  return 0;
}

namespace {

// A record that fails does not stop the ones after it: its code is stored and the loop goes on.
// The return value is the last record's code, so results of 0, 5, 0 return 0, and callers must
// read the codes to find the failure in the middle.
int EncodeRecordsWithMode(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                          const google::protobuf::MessageLite *const *conditions,
                          JsonRecord *const *records, int count, int32_t **codesOut,
                          uint8_t **appliedOut, bool flag, int mode) {
  int32_t *codes = ArenaArray<int32_t>(arena, count);
  uint8_t *applied = ArenaArray<uint8_t>(arena, count);
  if (codes == nullptr || applied == nullptr) return kNoMemory;
  *codesOut = codes;
  *appliedOut = applied;
  int last = 0;
  for (int i = 0; i < count; ++i) {
    JsonRecord *record = records[i];
    if (record == nullptr || record->document == nullptr) {
      std::printf("ERROR: Caller needs to provide a valid json record to encode.\n");
      std::printf("ERROR %d during encoding @ %d. Ret col = %p\n", kInvalid, i, nullptr);
      last = codes[i] = kInvalid;
      continue;
    }
    FamilyBuffer *families = nullptr;
    int familyCount = 0;
    int err = EncodeRecordFamilies(arena, table, record, &families, &familyCount);
    if (err != 0 || families == nullptr) {
      std::printf("ERROR %d during encoding @ %d. Ret col = %p\n", err, i,
                  static_cast<void *>(families));
      last = codes[i] = err != 0 ? err : kInvalid;
      continue;
    }
    CondUpdateRow row;
    row.key = KeyBytes{record->key, record->keyLength};
    row.families = families;
    row.familyCount = familyCount;
    row.updateMode = mode;
    row.flag = flag;
    // The array of conditions may be null, and so may each entry. A condition that serialises to
    // no bytes counts as none, and the row is sent without one.
    const google::protobuf::MessageLite *condition = conditions ? conditions[i] : nullptr;
    if (condition != nullptr && condition->ByteSizeLong() != 0) {
      size_t size = condition->ByteSizeLong();
      auto *bytes = static_cast<uint8_t *>(arena->AllocateUnaligned(size));
      if (bytes == nullptr || !condition->SerializeToArray(bytes, static_cast<int>(size))) {
        std::printf("ERROR during serialization of filter @ %d.\n", i);
        last = codes[i] = kInvalid;
        continue;
      }
      row.condition = bytes;
      row.conditionLength = size;
    }
    void *memory = arena->Allocate(sizeof(TeskCUpdateAndGet));
    if (memory == nullptr) {
      last = codes[i] = kNoMemory;
      continue;
    }
    // The outcome is built in arena memory, which runs no destructor for it, so it is destroyed by
    // hand at the end of the loop body. The early exits above all come before this point.
    auto *outcome = new (memory) TeskCUpdateAndGet(1);
    fs::RowConstraint constraint;
    // The constraint names the families the encoder returned, in the order of their buffers.
    for (int f = 0; f < familyCount; ++f)
      constraint.add_families()->set_familyid(families[f].familyId);
    constraint.SerializeToString(&row.constraint);
    err = calls->CondUpdate(outcome, row);
    // There are two levels of result: the call's own error and, when the call went through, the
    // row's result inside the outcome. The outcome is read only in the second case, so `applied`
    // stays 0 when the call fails.
    if (err != 0) {
      codes[i] = err;
    } else {
      codes[i] = outcome->rowResult;
      applied[i] = outcome->conditionFailed == 0 ? 1 : 0;
    }
    last = codes[i];
    outcome->~TeskCUpdateAndGet();
  }
  return last;
}

}  // namespace

int EncodeJsonRecords(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                      const google::protobuf::MessageLite *const *conditions,
                      JsonRecord *const *records, int count, int32_t **codes, uint8_t **applied,
                      bool flag) {
  return EncodeRecordsWithMode(table, calls, arena, conditions, records, count, codes, applied,
                               flag, 0);
}

int EncodeJsonRecordsMode1(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                           const google::protobuf::MessageLite *const *conditions,
                           JsonRecord *const *records, int count, int32_t **codes,
                           uint8_t **applied, bool flag) {
  return EncodeRecordsWithMode(table, calls, arena, conditions, records, count, codes, applied,
                               flag, 1);
}

namespace {

// The family buffers of a JSON result; 22 when its offsets do not fit its
// row buffer.
int ResultFamilies(Arena *arena, const TeskCResult *result, FamilyBuffer **out, int *count) {
  KeyBytes row = result->GetJsonRowBuffer();
  int n = result->GetFamilyCount();
  auto *buffers = ArenaArray<FamilyBuffer>(arena, n);
  if (buffers == nullptr) return kNoMemory;
  int filled = 0;
  for (int f = 0; f < n; ++f) {
    int64_t start = result->GetFamilyOffset(f);
    // A family ends where the next one begins, and the last ends with the row. Offsets 0, 10, 10
    // in a row of 25 bytes give sizes 10, 0 and 15; the empty one is skipped and two buffers come
    // out.
    int64_t end = f + 1 < n ? result->GetFamilyOffset(f + 1) : static_cast<int64_t>(row.length);
    // Offsets must not be negative, run backwards or pass the end of the row. This is checked
    // before a pointer is formed, so each buffer stays inside the row.
    if (start < 0 || end < start || static_cast<uint64_t>(end) > row.length) return kInvalid;
    if (end == start) continue;
    buffers[filled++] = FamilyBuffer{result->GetFamilyId(f), row.data + start,
                                     static_cast<uint32_t>(end - start)};
  }
  *out = buffers;
  *count = filled;
  return 0;
}

}  // namespace

// An error that concerns the whole batch, from mapping the paths, the fetch or the id map, is
// returned and also written to every code. A row that fails to decode sets only its own code, and
// the call still returns 0, so callers must check the code of each key.
int JsonGetRecords(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                   const KeyBytes *keys, int keyCount, const KeyBytes *paths, int pathCount,
                   int32_t **codesOut, JsonRecord **records, bool flag) {
  if (keys == nullptr || codesOut == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p errOut=%p\n",
                static_cast<const void *>(keys), static_cast<void *>(codesOut));
    return kInvalid;
  }
  int32_t *codes = ArenaArray<int32_t>(arena, keyCount);
  if (codes == nullptr) return kNoMemory;
  *codesOut = codes;
  // The slots are checked before any get is built, so refusing the call leaves nothing to undo.
  for (int k = 0; k < keyCount; ++k) {
    if (records[k] != nullptr) {
      std::printf("ERROR: Record should be NULL for %d in list - it is %p\n", k,
                  static_cast<void *>(records[k]));
      return kInvalid;
    }
  }
  auto failAll = [&](int err) {
    for (int k = 0; k < keyCount; ++k) codes[k] = err;
    return err;
  };
  std::vector<MappedPath> mapped;
  int err = MapPaths(table, arena, paths, pathCount, &mapped);
  if (err != 0) return failAll(err);
  std::vector<TeskCGet *> gets;
  for (int k = 0; k < keyCount; ++k) {
    void *memory = arena->Allocate(sizeof(TeskCGet));
    if (memory == nullptr) {
      // The gets are built in arena memory, so those made so far are destroyed by hand before
      // leaving.
      for (TeskCGet *g : gets) g->~TeskCGet();
      return failAll(kNoMemory);
    }
    auto *get = new (memory) TeskCGet();
    get->key = keys[k].data;
    get->keyLength = keys[k].length;
    // Without paths no column is added, which is how JsonGetRecordsAllFields asks for whole
    // documents.
    for (const MappedPath &m : mapped)
      get->constraint.AddColumn(reinterpret_cast<const char *>(m.groupName.data),
                                m.groupName.length, m.qualifier.data, m.qualifier.length, true,
                                m.familyId, nullptr, 0);
    gets.push_back(get);
  }
  // The batch keeps the order of the keys, so `gets[k]` holds the answer for `keys[k]`.
  std::vector<ApiCommonGet *> batch(gets.begin(), gets.end());
  err = calls->Get(batch, arena, flag);
  if (err != 0) {
    failAll(err);
  } else {
    // The id map is fetched once and held until the last row is decoded, because each decode is
    // given the wrapper around it.
    IdHashTable *idPaths = nullptr;
    int mapErr = table->GetIdToJsonPathMap(&idPaths);
    if (mapErr != 0 || idPaths == nullptr) {
      std::printf("ERROR: Failed to get CF map, err %d\n", mapErr);
      err = failAll(mapErr != 0 && mapErr != kNoEntry ? mapErr : kInvalid);
    } else {
      IdStringMap wrapper(false, idPaths);
      for (int k = 0; k < keyCount; ++k) {
        TeskCResult *result = gets[k]->result;
        if (result == nullptr || !result->isJson || result->GetJsonRowBuffer().length == 0) {
          // No result or an empty row means that the key has no document: code 0 and a null slot.
          // Code 0 alone therefore does not promise a record. A result that is not JSON is an
          // error for its key.
          codes[k] = result != nullptr && !result->isJson ? kInvalid : 0;
          continue;
        }
        FamilyBuffer *buffers = nullptr;
        int count = 0;
        int rc = ResultFamilies(arena, result, &buffers, &count);
        JsonRecord *record = nullptr;
        if (rc == 0) {
          record = JsonRecord::New(arena, keys[k].data, keys[k].length, false);
          rc = record == nullptr
                   ? kNoMemory
                   : DecodeRowColsToJsonRecord(arena, &wrapper, buffers, count, record);
        }
        if (rc != 0) {
          std::printf("ERROR: %d during decoding @ %d.\n", rc, k);
          codes[k] = rc;
          continue;
        }
        // The slot is filled only after decoding succeeded, so a half-decoded record is never
        // handed out.
        records[k] = record;
        codes[k] = 0;
      }
      table->ReleaseIdToJsonPathMap(idPaths);
    }
  }
  // Runs after failures too. Each get's arenas are given up first and its pointer to them cleared,
  // so that the destructor does not meet arenas that are already gone.
  for (TeskCGet *get : gets) {
    AdoptResultArenas(arena, get->GetArena());
    get->SetArena(nullptr);
    get->~TeskCGet();
  }
  return err;
}

int JsonGetRecordsAllFields(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                            const KeyBytes *keys, int keyCount, int32_t **codes,
                            JsonRecord **records) {
  return JsonGetRecords(table, calls, arena, keys, keyCount, nullptr, 0, codes, records, false);
}

// The deletes succeed or fail together as far as the codes show: all stay 0, or all take the error
// of the one call.
int JsonDeleteRecords(JsonTableLayout *, JsonTableCalls *calls, Arena *arena,
                      const KeyBytes *keys, int count, int32_t **codesOut) {
  if (keys == nullptr || codesOut == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p errOut=%p\n",
                static_cast<const void *>(keys), static_cast<void *>(codesOut));
    return kInvalid;
  }
  int32_t *codes = ArenaArray<int32_t>(arena, count);
  if (codes == nullptr) return kNoMemory;
  *codesOut = codes;
  // These puts come from the heap and not the arena, because PutOrDelete takes over whole-row
  // deletes and disposes of them. They must not be used after the call.
  std::vector<ApiCommonPut *> puts;
  for (int k = 0; k < count; ++k)
    puts.push_back(new TeskCPut(TYPE_DELETE_ROW, keys[k].data, keys[k].length, true, false, false,
                                0, 0));
  int err = calls->PutOrDelete(puts, true, true);
  if (err != 0) {
    std::printf("ERROR: %d during delete.\n", err);
    for (int k = 0; k < count; ++k) codes[k] = err;
  }
  return err;
}

JsonRecord *JsonScanNextRecord(JsonTableLayout *table, JsonRowSource *scanner, Arena *arena) {
  ScannedRow row;
  bool hasRow = false;
  int err = scanner->Next(&row, &hasRow);
  if (err != 0) std::printf("Scanner failed to get a row - error = %d\n", err);
  if (err != 0 || !hasRow) return nullptr;
  char shown[128];
  EscapeBytesForLog(row.buffer, row.keyLength, shown, sizeof shown);
  // The scanner reuses its buffer: the record keeps a copy of the row.
  uint64_t total = row.keyLength + row.dataLength;
  // Key and family data are copied as one block, and the family buffers below point into this
  // copy.
  uint8_t *copy = ArenaCopy(arena, row.buffer, total, true);
  auto *buffers = ArenaArray<FamilyBuffer>(arena, row.familyCount);
  if (copy == nullptr || buffers == nullptr) return nullptr;
  // The families follow the key in the order of their sizes. A key of 4 bytes with sizes 10, 0 and
  // 6 makes 20 in all, with buffers at 4 and 14; the empty family gets none.
  uint64_t offset = row.keyLength;
  int count = 0;
  for (int f = 0; f < row.familyCount; ++f) {
    int32_t size = row.familySizes[f];
    // The size is compared with what is left, not added to the offset first, so a large value
    // cannot overflow the sum. Negative sizes are refused before the cast would turn them into
    // huge ones.
    if (size < 0 || offset > total || static_cast<uint64_t>(size) > total - offset) {
      std::printf("ERROR: Decode failed during scan of key %s\n", shown);
      return nullptr;
    }
    if (size > 0)
      buffers[count++] = FamilyBuffer{row.familyIds[f], copy + offset,
                                      static_cast<uint32_t>(size)};
    offset += static_cast<uint64_t>(size);
  }
  // The key is followed by a 0 byte in its own copy.
  uint8_t *key = ArenaCopy(arena, row.buffer, row.keyLength, true);
  JsonRecord *record = key ? JsonRecord::New(arena, key, row.keyLength, false) : nullptr;
  // Unlike the batch get, which passes one id map to all its rows, this hands the table layout to
  // the decoder for each row.
  if (record == nullptr || DecodeJsonRecord(arena, table, buffers, count, record) != 0) {
    std::printf("ERROR: Decode failed during scan of key %s\n", shown);
    return nullptr;
  }
  return record;
}

}  // namespace tesk
