// The sending adapters of the host table and their completions: each
// fills the host's record, calls the host's function exactly once with
// (context, error) and then releases what it built and the operation.
#include <vector>

#include "async/host/async_ops_table.h"
#include "hbase/host/host_adapters.h"
#include "hbase/object_store_api.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

// The slot is looked up at each call and never cached, so a host may install its functions after
// the library has loaded, as long as they are in place before the first completion.
void CallHost(int slot, uint64_t context, int32_t error) {
  void *filled = HostInterfaceTable[slot];
  if (filled == nullptr) {
    // Slot 110 becomes index 110 - 41 = 69 of the table API. Slots below 40 would give a negative
    // index here, so callers pass only the two completion slots.
    filled = slot == kHostCompletionSlot ? AsyncOpsTable[kAsyncOpsCompletionHookSlot]
                                         : TableApiTable[slot - kHostConnect];
  }
  auto host = reinterpret_cast<HostCompletion>(filled);
  // Returning normally lets the calling completion go on to release its results and operation,
  // though no host function ran.
  if (host == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "Host completion slot %d is empty: error %d not delivered",
               slot, error);
    return;
  }
  host(context, error);
}

namespace {

// The result has no version id: the version-id completion's error.
constexpr int32_t kNoVersionId = kNoEntry;

// Only pointers are taken over, so the result must outlive the host's use of the row.
HostRowRecord RowOf(hb_result_t result) {
  HostRowRecord row{nullptr, 0, nullptr, 0};
  if (result == nullptr) return row;
  size_t keyLength = 0, cellCount = 0;
  hb_result_get_key(result, &row.key, &keyLength);
  hb_result_get_cells(result, &row.cells, &cellCount);
  row.keyLength = keyLength;
  row.cellCount = cellCount;
  return row;
}

uint64_t SchemaVersionOf(hb_result_t result) {
  int64_t version = 0;
  if (result != nullptr) HbResultGetSchemaVersion(result, &version);
  return static_cast<uint64_t>(version);
}

// Rows for the host: records of `results` (null entries give empty rows),
// word 0 and 1 of `record` pointing at them, word 3 the first row's
// schema version.
void HandRows(hb_result_t *results, size_t count, std::vector<HostRowRecord> *rows,
              HostResultRecord *record) {
  // With no rows, words 0 and 3 keep their earlier contents; the host has to go by this count
  // first.
  record->words[1] = count;
  if (count == 0) return;
  for (size_t i = 0; i < count; ++i) rows->push_back(RowOf(results[i]));
  // The address is taken after the last push_back, since growth may move the elements. The vector
  // belongs to the calling completion and lives past its CallHost.
  record->words[0] = reinterpret_cast<uint64_t>(rows->data());
  // Results {null, A, B} give three records, the first one empty, and word 3 comes from A.
  for (size_t i = 0; i < count; ++i) {
    if (results[i] == nullptr) continue;
    record->words[3] = SchemaVersionOf(results[i]);
    break;
  }
}

// Words 0 and 1 are left alone, as a mutation hands over no rows.
void MutationDone(int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                  void *data) {
  auto *record = static_cast<HostResultRecord *>(data);
  if (err == 0 && result != nullptr) record->words[3] = SchemaVersionOf(result);
  CallHost(kHostCompletionSlot, record->words[2], err);
  if (result != nullptr) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
}

void GetDone(int32_t err, hb_client_t, hb_get_t get, hb_result_t result, void *data) {
  auto *record = static_cast<HostResultRecord *>(data);
  std::vector<HostRowRecord> rows;
  // Cleared first, so that a failed get shows no rows even when the host reuses a record.
  record->words[1] = 0;
  if (err == 0 && result != nullptr) HandRows(&result, 1, &rows, record);
  CallHost(kHostCompletionSlot, record->words[2], err);
  if (result != nullptr) hb_result_destroy(result);
  hb_get_destroy(get);
}

void MultigetDone(int32_t err, hb_client_t, hb_multiget_t multiget, hb_result_t *results,
                  void *data) {
  auto *record = static_cast<HostResultRecord *>(data);
  // The callback gets no count, so it is read from the multiget, which must still exist here. The
  // same count drives the release below, also after an error, when the host saw zero rows.
  const size_t count = results != nullptr ? hb_multiget_count(multiget) : 0;
  std::vector<HostRowRecord> rows;
  record->words[1] = 0;
  if (err == 0) HandRows(results, count, &rows, record);
  CallHost(kHostCompletionSlot, record->words[2], err);
  for (size_t i = 0; i < count; ++i) {
    if (results[i] != nullptr) hb_result_destroy(results[i]);
  }
  hb_multiget_destroy(multiget);
}

// Rows are handed over whatever the error is. The scanner stays open for further TdbScannerNext
// calls.
void ScannerDone(int32_t err, hb_scanner_t, hb_result_t *results, size_t count, void *data) {
  auto *record = static_cast<HostResultRecord *>(data);
  std::vector<HostRowRecord> rows;
  if (results == nullptr) count = 0;
  HandRows(results, count, &rows, record);
  CallHost(kHostCompletionSlot, record->words[2], err);
  for (size_t i = 0; i < count; ++i) hb_result_destroy(results[i]);
}

// The context sits in word 0 here, because word 2 has to carry the length of the version id.
void VersionIdDone(int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                   void *data) {
  auto *record = static_cast<HostResultRecord *>(data);
  record->words[1] = 0;
  record->words[2] = 0;
  if (err == 0) {
    const unsigned char *id = nullptr;
    size_t length = 0;
    // A mutation that succeeded is still reported with an error when its result or version id is
    // absent.
    err = result != nullptr ? HbResultGetVersionId(result, &id, &length) : kNoVersionId;
    if (err == 0 && id == nullptr) err = kNoVersionId;
    if (err == 0) {
      // The id is not copied: the host must take its bytes before its function returns, as the
      // result is destroyed next.
      record->words[1] = reinterpret_cast<uint64_t>(id);
      record->words[2] = length;
    }
    record->words[3] = SchemaVersionOf(result);
  }
  CallHost(kHostVersionIdCompletionSlot, record->words[0], err);
  if (result != nullptr) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
}

}  // namespace

int32_t TdbMutationSend(hb_client_t client, hb_mutation_t mutation, uint64_t context,
                        HostResultRecord *record) {
  if (record == nullptr) return kInvalid;
  // Stored before the send, since the completion reads it and may run before the send returns. The
  // record must stay alive until then.
  record->words[2] = context;
  return hb_mutation_send(client, mutation, MutationDone, record);
}

int32_t TdbGetSend(hb_client_t client, hb_get_t get, uint64_t context, HostResultRecord *record) {
  if (record == nullptr) return kInvalid;
  record->words[2] = context;
  return hb_get_send(client, get, GetDone, record);
}

int32_t TdbMultigetSend(hb_client_t client, hb_multiget_t multiget, uint64_t context,
                        HostResultRecord *record) {
  if (record == nullptr) return kInvalid;
  record->words[2] = context;
  return hb_multiget_send(client, multiget, MultigetDone, record);
}

int32_t TdbScannerNext(hb_scanner_t scanner, uint64_t context, HostResultRecord *record) {
  if (record == nullptr) return kInvalid;
  record->words[2] = context;
  return hb_scanner_next(scanner, ScannerDone, record);
}

int32_t TdbObjMutationSend(hb_client_t client, hb_mutation_t mutation, HostResultRecord *record,
                           uint64_t context) {
  if (record == nullptr) return kInvalid;
  record->words[0] = context;
  return hb_mutation_send(client, mutation, VersionIdDone, record);
}

}  // namespace tesk
