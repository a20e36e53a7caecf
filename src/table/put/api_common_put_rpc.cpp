// Puts and deletes of the common table layer: every row goes into the
// table's put buffers; on request exactly the buffers that took the call's
// rows are flushed and waited for.
#include <deque>
#include <string>

#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/key_log_text.h"
#include "table/put/api_common_writes.h"
#include "table/put/table_puts.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

std::string_view KeyText(ApiCommonPut *put) {
  const KeyBytes *key = put->GetKey();
  if (key == nullptr || key->data == nullptr) return {};
  return std::string_view(reinterpret_cast<const char *>(key->data), key->length);
}

// A put with no cells carries no data unless it is a delete.
bool CarriesNoData(ApiCommonPut *put) {
  return put->GetCellCount() == 0 && !IsDeletePutKind(put->GetKind());
}

// A put that carries nothing is taken over at once: its completion hears
// success, or it is destroyed.
void DropEmptyPut(ApiCommonPut *put) {
  const uint8_t kind = put->GetKind();
  if (IsAsyncPutKind(kind) || IsBufferedPutKind(kind)) {
    put->SetNext(nullptr);
    put->Complete(0);
  } else {
    delete put;
  }
}

// The mutations of one row as one unit: 0, 7 or PutRowMut's refusal.
int PutRowMutation(const std::vector<ApiCommonPut *> &puts, TableHandle *table,
                   FennClient *client, FlushWaiter *waiter, FlushSet *set, size_t *taken) {
  const std::string keyCopy(KeyText(puts.front()));
  std::deque<ApiCommonPut *> queue;
  std::deque<uint64_t> sizes;
  std::vector<ApiCommonPut *> empty;
  uint64_t total = 0;
  for (size_t i = 0; i < puts.size(); ++i) {
    ApiCommonPut *put = puts[i];
    TESK_TRACE(ApiCommon, Debug, " RowMut numCells = %lld, iter=%lld, typ=%lld, nf=%lld, rs=%lld",
               (long long)put->GetCellCount(), (long long)i, (long long)put->GetKind(),
               (long long)put->GetFamilyCount(), (long long)put->GetRowTotalBytes());
    if (CarriesNoData(put)) {
      TESK_TRACE(ApiCommon, Debug,
                 "PutRowMut: Ignoring put request with no data for table %s, row# %lld",
                 table->pathText(), (long long)i);
      empty.push_back(put);
      continue;
    }
    total += PutSizeEstimate(put);
    if (total >= TablePuts::kMaxRowSize) {
      TESK_TRACE(ApiCommon, Error,
                 "Skipping a large row for table %s, key = %s, size = %lu, limit = %lld, iter=%lld",
                 table->pathText(), KeyLogText(keyCopy).c_str(), (unsigned long)total,
                 (long long)TablePuts::kMaxRowSize, (long long)i);
      // The puts queued so far go with the refusal; this one and the rest
      // stay with the caller.
      for (ApiCommonPut *queued : queue) delete queued;
      for (ApiCommonPut *skipped : empty) DropEmptyPut(skipped);
      *taken = i;
      return TablePuts::kTooLarge;
    }
    put->Retain();
    queue.push_back(put);
    put->GetCachedTableUuid();
    sizes.push_back(PutSizeEstimate(put));
  }
  if (queue.empty()) {
    for (ApiCommonPut *skipped : empty) DropEmptyPut(skipped);
    *taken = puts.size();
    return 0;
  }
  const size_t queued = queue.size();
  const int err = table->puts()->PutRowMut(client, keyCopy, &queue, &sizes, waiter, set, total);
  if (err != 0 && !queue.empty()) {
    TESK_TRACE(ApiCommon, Error, "PutRowMut failed for table %s, error: %s (%lld), row# %lld",
               table->pathText(), ApiCommonErrorString(err), (long long)err, (long long)queued);
    // Nothing was buffered: every put stays with the caller.
    for (ApiCommonPut *put : queue) put->Release();
    *taken = 0;
    return err;
  }
  for (ApiCommonPut *skipped : empty) DropEmptyPut(skipped);
  *taken = puts.size();
  return err;
}

}  // namespace

uint64_t PutSizeEstimate(ApiCommonPut *put) {
  return static_cast<uint64_t>(put->GetRowTotalBytes()) + 7 * uint64_t{put->GetCellCount()} +
         put->GetFamilyCount();
}

int apiCommonPutOrDeleteRPC(const std::vector<ApiCommonPut *> &puts, TableHandle *table,
                            FennClient *client, bool flush, bool block, bool rowMut,
                            size_t *taken) {
  size_t localTaken = 0;
  if (taken == nullptr) taken = &localTaken;
  *taken = 0;
  if (table == nullptr || client == nullptr) return kInvalid;
  TESK_TRACE(ApiCommon, Debug, " -- Enter API PutOrDeleteRPC -- table %s", table->pathText());
  FlushWaiter waiter;
  FlushSet set;
  FlushWaiter *waiterOrNull = block ? &waiter : nullptr;
  FlushSet *setOrNull = flush ? &set : nullptr;
  int result = 0;
  if (puts.empty()) {
    // Nothing to take.
  } else if (rowMut) {
    result = PutRowMutation(puts, table, client, waiterOrNull, setOrNull, taken);
  } else {
    TablePuts *buffers = table->puts();
    for (size_t i = 0; i < puts.size(); ++i) {
      ApiCommonPut *put = puts[i];
      TESK_TRACE(ApiCommon, Debug, " PutOrDeleteRPC numCells = %lld, iter=%lld, typ=%lld",
                 (long long)put->GetCellCount(), (long long)i, (long long)put->GetKind());
      if (CarriesNoData(put)) {
        TESK_TRACE(ApiCommon, Debug,
                   "PutOrDeleteRPC: Ignoring put request with no data for table %s, row# %lld",
                   table->pathText(), (long long)i);
        DropEmptyPut(put);
        *taken = i + 1;
        continue;
      }
      put->Retain();
      const int err = buffers->PutRow(client, put, PutSizeEstimate(put), false, waiterOrNull,
                                      setOrNull, true);
      if (err != 0) {
        TESK_TRACE(ApiCommon, Error, "PutRow failed for table %s, error: %s (%lld), row# %lld",
                   table->pathText(), ApiCommonErrorString(err), (long long)err, (long long)i);
        put->Release();
        result = err;
        break;
      }
      *taken = i + 1;
    }
  }
  // Only a refused row mutation is reported as taking nothing.
  const bool refusedRowMutation = rowMut && result != 0;
  TESK_TRACE(ApiCommon, Debug, " -- Done PutOrDeleteRPC -- table %s, error=%lld, suc=%lld",
             table->pathText(), (long long)result, refusedRowMutation ? 0LL : 1LL);
  if (flush && !set.buffers.empty()) {
    TESK_TRACE(ApiCommon, Debug, "PutOrDeleteRPC: Flushing %lld", (long long)set.buffers.size());
    const int flushed = table->puts()->FlushSpecificPutBuffers(client, &set, waiterOrNull, block);
    if (result == 0) result = flushed;
  }
  TESK_TRACE(ApiCommon, Debug, " -- Exit API PutOrDeleteRPC -- table %s, error = %lld",
             table->pathText(), (long long)result);
  return result;
}

}  // namespace tesk
