// Asynchronous JSON inserts and deletes: the puts of one call share a
// context that gathers their outcomes and hands them to the caller's
// callback in batches.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/arena.h"
#include "platform/error_numbers.h"
#include "table/c/c_put.h"
#include "table/c/c_result.h"
#include "table/json/json_table_ops.h"

namespace tesk {

namespace {

// Outcomes are handed over once more than this many wait.
constexpr size_t kPendingBatch = 20;

// Placed in the caller's arena and shared by the puts of one call. `submitted` is set before the
// puts go out; completions change the two pending vectors and `completed` under the mutex. The
// destructor has to be run by hand, since the vectors own heap memory that giving up the arena
// would not free.
struct JsonAsyncContext {
  JsonAsyncCallback callback;
  void *userData;
  Arena *arena;
  int submitted = 0;
  std::mutex mutex;
  // Runs parallel to pendingIndexes: the same position in both describes one record, so the two
  // are pushed to and cleared together.
  std::vector<int32_t> pendingErrors;
  std::vector<int32_t> pendingIndexes;
  int completed = 0;
};

struct JsonPutCompletion {
  int32_t index;
  JsonAsyncContext *context;
  TeskCPut *put;
};

// The arena hands out raw bytes, so placement new is needed to construct the mutex and the vectors
// before their first use.
JsonAsyncContext *NewContext(Arena *arena, JsonAsyncCallback callback, void *userData) {
  void *memory = arena->Allocate(sizeof(JsonAsyncContext));
  if (memory == nullptr) return nullptr;
  auto *c = new (memory) JsonAsyncContext();
  c->callback = callback;
  c->userData = userData;
  c->arena = arena;
  return c;
}

// Runs for a finished put: queues its outcome, destroys the put and, when a batch is due, copies
// the queued outcomes into arena arrays for the callback. With 45 puts and no encoding failures
// the batches hold 21, 21 and 3 outcomes.
void JsonAsyncCompletion(int error, void *data) {
  auto *done = static_cast<JsonPutCompletion *>(data);
  JsonAsyncContext *c = done->context;
  std::unique_lock<std::mutex> lock(c->mutex);
  c->pendingIndexes.push_back(done->index);
  c->pendingErrors.push_back(error);
  ++c->completed;
  delete done->put->result;  // a row written hands out no result
  done->put->~TeskCPut();
  // `submitted` counts puts, not records: if 2 of 10 records failed to encode, the 8th completion
  // is the last, and its batch carries all 10 outcomes.
  bool last = c->completed >= c->submitted;
  if (c->pendingErrors.size() <= kPendingBatch && !last) return;
  size_t n = c->pendingErrors.size();
  auto *errors = static_cast<int32_t *>(c->arena->Allocate(sizeof(int32_t) * n));
  auto *indexes = static_cast<int32_t *>(c->arena->Allocate(sizeof(int32_t) * n));
  if (errors != nullptr && indexes != nullptr) {
    std::memcpy(errors, c->pendingErrors.data(), sizeof(int32_t) * n);
    std::memcpy(indexes, c->pendingIndexes.data(), sizeof(int32_t) * n);
  }
  c->pendingErrors.clear();
  c->pendingIndexes.clear();
  lock.unlock();
  if (errors != nullptr && indexes != nullptr)
    c->callback(c->userData, errors, indexes, static_cast<int>(n));
  // Nothing touches the context after the last completion.
  if (last) c->~JsonAsyncContext();
}

// The put and its completion record point at each other, so both are allocated before either is
// filled in. Null means that an allocation failed and no put was constructed.
TeskCPut *NewAsyncPut(Arena *arena, JsonAsyncContext *context, int32_t index, uint8_t kind,
                      KeyBytes key, uint8_t flag, bool hasDeletes, int64_t rowTime) {
  void *memory = arena->Allocate(sizeof(TeskCPut));
  auto *done = static_cast<JsonPutCompletion *>(arena->Allocate(sizeof(JsonPutCompletion)));
  if (memory == nullptr || done == nullptr) return nullptr;
  auto *put = new (memory)
      TeskCPut(kind, key.data, key.length, true, flag != 0, hasDeletes, rowTime, 0);
  *done = JsonPutCompletion{index, context, put};
  put->SetCompletion(JsonAsyncCompletion, done);
  return put;
}

// The count is stored before the puts go out, because a completion compares against it and may run
// as soon as PutOrDelete has the puts.
int Submit(JsonTableCalls *calls, JsonAsyncContext *context, std::vector<ApiCommonPut *> *puts) {
  context->submitted = static_cast<int>(puts->size());
  return calls->PutOrDelete(*puts, false, false);
}

}  // namespace

int JsonInsertRecordsAsync(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                           JsonRecord *const *records, int count, JsonAsyncCallback callback,
                           void *userData, uint8_t flag, int64_t rowTime) {
  JsonAsyncContext *context = NewContext(arena, callback, userData);
  if (context == nullptr) return kNoMemory;
  std::vector<ApiCommonPut *> puts;
  int lastError = 0;
  for (int i = 0; i < count; ++i) {
    JsonRecord *record = records[i];
    int err = 0;
    FamilyBuffer *families = nullptr;
    int familyCount = 0;
    if (record == nullptr || record->document == nullptr) {
      std::printf("ERROR: Caller needs to provide a valid json record to encode.\n");
      err = kInvalid;
    } else {
      err = EncodeRecordFamilies(arena, table, record, &families, &familyCount);
      // A record that yields no family buffer leaves nothing to write and counts as a failure of
      // its own.
      if (err == 0 && familyCount == 0) err = kInvalid;
    }
    TeskCPut *put = nullptr;
    if (err == 0) {
      put = NewAsyncPut(arena, context, i, TYPE_PUT_ROW_ASYNC, {record->key, record->keyLength},
                        flag, record->document->RowHeader().hasDeletes, rowTime);
      if (put == nullptr) err = kNoMemory;
    }
    for (int f = 0; put != nullptr && f < familyCount; ++f) {
      std::string name = table->GetColumnFamilyName(families[f].familyId);
      // `name` ends with this pass of the loop, so the put is given a copy in the arena,
      // terminator included.
      auto *text = static_cast<char *>(arena->AllocateUnaligned(name.size() + 1));
      if (text == nullptr) {
        err = kNoMemory;
        put->~TeskCPut();
        put = nullptr;
        break;
      }
      std::memcpy(text, name.c_str(), name.size() + 1);
      put->AddEncodedFamily(families[f].familyId, text, name.size(), families[f].data,
                            static_cast<int32_t>(families[f].length));
    }
    if (err != 0) {
      std::printf("ERROR %d during encoding @ %d. Ret col = %p, cfs=%d\n", err, i,
                  static_cast<void *>(families), familyCount);
      // The failure waits here for the first batch that completions hand over, and the other
      // records still go out. No lock is needed, as no put has been submitted yet. After 25
      // failures the first completion delivers 26 outcomes.
      context->pendingIndexes.push_back(i);
      context->pendingErrors.push_back(err);
      lastError = err;
      continue;
    }
    puts.push_back(put);
  }
  if (puts.empty()) {
    // Nothing will complete, so the failures are the call's own.
    context->~JsonAsyncContext();
    // The callback is not called on this path; the caller sees only the error of the last record
    // that failed.
    return count == 0 ? 0 : lastError;
  }
  int err = Submit(calls, context, &puts);
  if (err != 0) std::printf("ERROR %d during put submission\n", err);
  return err;
}

int JsonDeleteRecordsAsync(JsonTableLayout *, JsonTableCalls *calls, Arena *arena,
                           const KeyBytes *keys, int count, JsonAsyncCallback callback,
                           void *userData) {
  if (keys == nullptr) {
    std::printf("ERROR: Invalid arguments for get ids=%p\n",
                static_cast<const void *>(keys));
    return kInvalid;
  }
  // Leaves before a context is made, since without a put no completion would come to destroy it.
  if (count == 0) return 0;
  JsonAsyncContext *context = NewContext(arena, callback, userData);
  if (context == nullptr) return kNoMemory;
  std::vector<ApiCommonPut *> puts;
  for (int k = 0; k < count; ++k) {
    TeskCPut *put = NewAsyncPut(arena, context, k, TYPE_DELETE_ROW_ASYNC, keys[k], 0, false, 0);
    // Unlike an insert, a delete gives up at the first failure. Nothing has been submitted, so the
    // puts built so far and the context are destroyed here by hand.
    if (put == nullptr) {
      for (ApiCommonPut *p : puts) static_cast<TeskCPut *>(p)->~TeskCPut();
      context->~JsonAsyncContext();
      return kNoMemory;
    }
    puts.push_back(put);
  }
  int err = Submit(calls, context, &puts);
  if (err != 0) std::printf("ERROR: %d during delete.\n", err);
  return err;
}

}  // namespace tesk
