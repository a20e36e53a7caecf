// Appends, increments and check-and-puts of the common table layer: sent
// from the caller's thread to the row's tablet, after the buffered puts of
// the row's key were flushed when asked.
#include <string>

#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"
#include "table/key_log_text.h"
#include "table/put/api_common_writes.h"
#include "table/put/table_puts.h"
#include "table/rpc/row_checksum.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr int kBulkLoad = kOwnerDead;
constexpr uint8_t kPutRowKind = 0;

// Expands to three arguments for %llu.%llu.%llu, so the fid expression is evaluated three times.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

// Borrows the key's bytes, so they must outlive the view. Null data gives an empty view whatever
// the length says.
std::string_view View(KeyBytes key) {
  return std::string_view(reinterpret_cast<const char *>(key.data), key.data ? key.length : 0);
}

// The lines one operation writes while it sends.
struct RetryLines {
  virtual ~RetryLines() = default;
  virtual void Moved() = 0;        // 34: looked up again
  virtual void StaleMoved() = 0;   // 116 with a new tablet
  virtual void Stale() = 0;        // 116 on the same tablet
  virtual void BulkLoad() = 0;     // 130
  // SendToRowTablet calls this for each nonzero send result other than 34 and 116, so 130 writes
  // two lines: BulkLoad and then this one.
  virtual void Failed(int err) = 0;
};

// Sends until the row's tablet takes it: `send` (tablet fid) gives the
// sender's result; 34, and 116 with a refreshed tablet of another fid,
// send again. The schema is refreshed afterwards when a reply said it
// changed (`*schemaChanged`).
template <typename Send>
int SendToRowTablet(TableHandle *table, FennClient *client, std::string_view key,
                    RetryLines *lines, bool *schemaChanged, Send send) {
  TabletEntry tablet;
  int err = TabletCache::GetTablet(table, client, key, &tablet, false);
  // A failed lookup ends the call before anything is sent, and writes none of the operation's
  // lines.
  if (err != 0) return err;
  for (;;) {
    // Kept because the lookup below overwrites the entry, and the stale case has to compare the
    // old fid with the new one.
    const PlainFid sentTo = tablet.fid;
    err = send(sentTo, schemaChanged);
    if (err == kTableKeyOutOfRange || err == kTableStale) {
      if (err == kTableKeyOutOfRange) lines->Moved();
      // The refused entry is dropped before the key is looked up again, so that the same entry is
      // not simply found once more.
      TabletCache::RemoveTablet(table, tablet);
      const int lookup = TabletCache::GetTablet(table, client, key, &tablet, false);
      if (lookup != 0) return lookup;
      // 34 sends again whatever tablet the lookup gave. 116 does so only for another fid: sent to
      // A and now told B, the loop sends to B; told A again, it writes the Stale line and returns
      // 116.
      if (err == kTableKeyOutOfRange) continue;
      if (tablet.fid != sentTo) {
        lines->StaleMoved();
        continue;
      }
      lines->Stale();
      return err;
    }
    if (err == kBulkLoad) lines->BulkLoad();
    if (err != 0) lines->Failed(err);
    return err;
  }
}

// Called once the operation's result is settled, which it does not alter.
void RefreshIfChanged(TableHandle *table, FennClient *client, bool changed) {
  if (changed) table->info().UpdateSchema(client);
}

struct AppendLines : RetryLines {
  explicit AppendLines(TableHandle *t) : table(t) {}
  void Moved() override {
    TESK_TRACE(ApiCommon, Debug, "ERANGE in append operation. Retrying with new tablet.");
  }
  void StaleMoved() override {
    TESK_TRACE(ApiCommon, Debug, "Table %s, ESTALE in append operation. Retrying with new tablet.",
               table->pathText());
  }
  void Stale() override {
    TESK_TRACE(ApiCommon, Error,
               "Error in append operation table %s, fid = %llu.%llu.%llu, error  = %lld",
               table->pathText(), FID_OF(table->fid()), (long long)kTableStale);
  }
  void BulkLoad() override {
    TESK_TRACE(ApiCommon, Error,
               "Cannot perform append since the bulkload attribute is set on the table");
  }
  void Failed(int err) override {
    TESK_TRACE(ApiCommon, Error,
               "Error in append operation on table %s, fid = %llu.%llu.%llu, error  = %lld",
               table->pathText(), FID_OF(table->fid()), (long long)err);
  }
  TableHandle *table;
};

struct IncrementLines : RetryLines {
  explicit IncrementLines(TableHandle *t) : table(t) {}
  void Moved() override {
    TESK_TRACE(ApiCommon, Debug,
               "Table %s, ERANGE in increment operation. Retrying with new tablet.",
               table->pathText());
  }
  void StaleMoved() override {
    TESK_TRACE(ApiCommon, Debug,
               "Table %s, ESTALE in increment operation. Retrying with new tablet.",
               table->pathText());
  }
  void Stale() override { Failed(kTableStale); }
  void BulkLoad() override {
    TESK_TRACE(ApiCommon, Error,
               "Cannot perform IncrementRPC since the bulkload attribute is set on the table");
  }
  void Failed(int err) override {
    TESK_TRACE(ApiCommon, Error, "Error in increment operation for table %s, error: %s(%lld)",
               table->pathText(), ApiCommonErrorString(err), (long long)err);
  }
  TableHandle *table;
};

// Also points at the caller's response, so that Failed can print flag2 of the latest reply. That
// response must outlive this object.
struct CheckAndPutLines : RetryLines {
  CheckAndPutLines(TableHandle *t, const fs::CheckAndPutResponse *r) : table(t), response(r) {}
  void Moved() override {
    TESK_TRACE(ApiCommon, Debug,
               "Table %s, ERANGE in checkAndPutOrDelete operation. Retrying with new tablet.",
               table->pathText());
  }
  void StaleMoved() override {
    TESK_TRACE(ApiCommon, Debug,
               "Table %s, ESTALE in checkAndPutOrDelete operation. Retrying with new tablet.",
               table->pathText());
  }
  void Stale() override {
    TESK_TRACE(ApiCommon, Error,
               "Error in checkAndPutOrDelete operation for table %s, error %s(%lld)",
               table->pathText(), ApiCommonErrorString(kTableStale), (long long)kTableStale);
  }
  void BulkLoad() override {
    TESK_TRACE(
        ApiCommon, Error,
        "Cannot perform checkAndPutOrDelete since the bulkload attributeis set on the table");
  }
  void Failed(int err) override {
    TESK_TRACE(
        ApiCommon, Error,
        "Error in checkAndPutOrDelete operation for table %s, error %s %lld putExecuted=%lld",
        table->pathText(), ApiCommonErrorString(err), (long long)err, (long long)response->flag2());
  }
  TableHandle *table;
  const fs::CheckAndPutResponse *response;
};

// Appends what a row writer writes to a string.
struct StringOutput {
  // Borrowed: the string must outlive the writer that is given this object as its context.
  std::string *bytes;
  // Static, because the writer takes a plain function and a context pointer, which is cast back
  // here. It has no error to return.
  static int Write(void *context, const uint8_t *data, size_t length) {
    static_cast<StringOutput *>(context)->bytes->append(reinterpret_cast<const char *>(data),
                                                         length);
    return 0;
  }
};

}  // namespace

// Builds the request from the put's cells, flushes the key's buffered puts if asked, sends, and
// hands returned values back to the put. Each step runs only if those before it gave 0. Past the
// null check all paths reach the releases at the end, so an early return added in between would
// skip them. Null arguments give kInvalid, while a refused kind and a mismatched reply give
// -kInvalid.
int apiCommonAppendRPC(ApiCommonPut *put, TableHandle *table, FennClient *client,
                       bool flushPuts, bool returnResult) {
  if (put == nullptr || table == nullptr || client == nullptr) return kInvalid;
  // Copies the pointer and length, not the bytes, so the key must not be released before its last
  // use below. The put must have a key here.
  const KeyBytes key = *put->GetKey();
  int result = 0;
  bool schemaChanged = false;
  fs::AppendRequest request;
  fs::AppendResponse response;
  const bool isJson = table->info().Flags().isJson;
  if (put->GetKind() != kPutRowKind) {
    // Only plain puts are appended: a caller that passes another kind is
    // refused rather than ending the process.
    TESK_TRACE(ApiCommon, Error, "Append refused (put type %d), it needs %s", (int)put->GetKind(),
               "type == com_tesk_fs_jni_TeskConstants_PutConstants_TYPE_PUT_ROW");
    result = -kInvalid;
  } else if ((result = put->EncodeIncrementCells(request.mutable_constraint(), &request,
                                                 isJson)) != 0) {
    TESK_TRACE(ApiCommon, Error, "Error in reading KeyValues from TeskPut");
  } else {
    request.set_returnresults(returnResult);
    request.set_key(key.data, key.data ? key.length : 0);
    // Puts still waiting in the buffers were made before this append. Sent after it, they would
    // reach the tablet in the wrong order.
    if (flushPuts) result = table->puts()->FlushRange(client, View(key));
    if (result != 0) {
      TESK_TRACE(ApiCommon, Error, "Failed to flush buffered puts in range or key=%s, error = %lld",
                 KeyLogText(View(key)).c_str(), (long long)result);
    } else {
      AppendLines lines(table);
      result = SendToRowTablet(table, client, View(key), &lines, &schemaChanged,
                               [&](const PlainFid &tablet, bool *changed) {
                                 // Read anew for each try, so that a retry carries the version the
                                 // table holds by then.
                                 request.set_schemaversion(table->schemaVersion());
                                 // Removes the values of a refused try. The changed flag, in
                                 // contrast, is never reset, so a notice from an early reply
                                 // survives the later ones.
                                 response.Clear();
                                 const int rc = DBAppendRPC(client, table, tablet, &request,
                                                            &response);
                                 *changed = *changed || response.schemachanged();
                                 return rc;
                               });
    }
    if (result == 0 && returnResult) {
      // The put gets its new values only if as many came back as were sent. With 3 sent and 2
      // returned the call gives -kInvalid, although the send itself succeeded.
      if (response.values_size() == request.values_size()) {
        put->ApplyNewValues(response);
      } else {
        TESK_TRACE(ApiCommon, Error, "Invalid response for append requested (%lld),returned (%lld)",
                   (long long)request.values_size(), (long long)response.values_size());
        result = -kInvalid;
      }
    }
  }
  put->ReleaseKey();
  put->ReleaseCells();
  RefreshIfChanged(table, client, schemaChanged);
  return result;
}

// Works like append, but hands the reply to the increment after every successful send. The row key
// is taken once and given back once, on every path past the null check, and the view of it is
// valid only in between.
int apiCommonIncrementRPC(ApiCommonIncrement *increment, TableHandle *table, FennClient *client,
                          bool flushPuts) {
  if (increment == nullptr || table == nullptr || client == nullptr) return kInvalid;
  const TableAttrFlags flags = table->info().Flags();
  fs::IncrementRequest request;
  fs::IncrementResponse response;
  increment->FillRowConstraint(request.mutable_constraint(), flags.isJson, flags.isStream);
  increment->FillIncrements(&request);
  KeyBytes *key = increment->GetRowKey();
  request.set_key(key->data, key->data ? key->length : 0);
  const std::string_view keyView = View(*key);
  int result = 0;
  bool schemaChanged = false;
  if (flushPuts) result = table->puts()->FlushRange(client, keyView);
  if (result != 0) {
    TESK_TRACE(ApiCommon, Error,
               "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
               table->pathText(), KeyLogText(keyView).c_str(), (long long)result);
  } else {
    TESK_TRACE(ApiCommon, Debug, "IncrementRPC: table %s, keySize = %lld, numColumns = %lld",
               table->pathText(), (long long)keyView.size(),
               (long long)increment->GetNumColumns());
    IncrementLines lines(table);
    result = SendToRowTablet(table, client, keyView, &lines, &schemaChanged,
                             [&](const PlainFid &tablet, bool *changed) {
                               request.set_schemaversion(table->schemaVersion());
                               response.Clear();
                               const int rc =
                                   DBIncrementRPC(client, table, tablet, &request, &response);
                               *changed = *changed || response.schemachanged();
                               return rc;
                             });
    if (result == 0) {
      // An error in taking over the reply becomes the call's result, though the send itself
      // succeeded.
      result = increment->SetResult(response);
      if (result != 0) lines.Failed(result);
    }
  }
  increment->ReleaseRowKey(key);
  RefreshIfChanged(table, client, schemaChanged);
  return result;
}

// Takes the row key as an argument instead of from the put, and releases nothing of the put. A
// buffered kind, or cells that cannot be encoded, return -kInvalid before any flush or send.
int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut *put, TableHandle *table, FennClient *client,
                                    bool flushPuts, int compareOp, KeyBytes rowKey,
                                    const KeyBytes *family, const KeyBytes *qualifier,
                                    bool compareOpGiven) {
  if (put == nullptr || table == nullptr || client == nullptr) return kInvalid;
  TESK_TRACE(ApiCommon, Debug,
             "-- Enter API CheckAndPutOrDeleteRPC -- table %s, fid = %llu.%llu.%llu",
             table->pathText(), FID_OF(table->fid()));
  const std::string_view key = View(rowKey);
  fs::CheckAndPutRequest request;
  request.set_key(key.data(), key.size());
  if (compareOpGiven) request.set_num4(compareOp);
  // A null pointer leaves the field unset, while a KeyBytes without data sets it to an empty
  // string.
  if (family != nullptr) request.set_data5(View(*family).data(), View(*family).size());
  if (qualifier != nullptr) request.set_data6(View(*qualifier).data(), View(*qualifier).size());
  const uint8_t kind = put->GetKind();
  if (IsBufferedPutKind(kind)) {
    TESK_TRACE(ApiCommon, Error,
               "CheckAndPutOrDelete does not support buffered put, the put type is %c", (char)kind);
    return -kInvalid;
  }
  // These two kinds go out as whole-row deletes: no cells are encoded, and the checksum covers the
  // key alone.
  if (kind == 17 || kind == 18) {
    request.set_rowchecksum(ComputeRowChecksum(key.data(), key.size()));
    request.set_deleterow(true);
  } else {
    const uint64_t estimate = PutSizeEstimate(put);
    // Only a first reservation, since the string grows if needed. With 100 row bytes, 3 cells and
    // 1 family the estimate is 100 + 21 + 1 = 122, and a 20-byte key gives 122 - 20 + 32 = 134.
    // The comparison keeps the unsigned subtraction from wrapping when the key is longer.
    const uint64_t bufferLength = estimate > key.size() ? estimate - key.size() + 32 : 32;
    std::string payload;
    payload.reserve(bufferLength);
    StringOutput output{&payload};
    RowColWriter writer;
    // The writer's bytes arrive in payload through the callback, so output and payload must live
    // until EncodeCells is done.
    writer.Init(StringOutput::Write, &output, 0, false, false, false, nullptr);
    TESK_TRACE(
        ApiCommon, Debug,
        "CheckAndPutOrDeleteRPC: table %s, numFamilies: %lld, payLoadLength = %llu, tempbuf.off = %llu, tempbuf.length = %llu",
        table->pathText(), (long long)put->GetFamilyCount(), (unsigned long long)estimate, 0ULL,
        (unsigned long long)bufferLength);
    // Only its family indexes are copied to the request; the cells travel as payload.
    fs::CompressedRow families;
    if (put->EncodeCells(&writer, &payload, &families, table->info().Flags().isJson) != 0) {
      TESK_TRACE(ApiCommon, Error, "Invalid CheckAndPutOrDelete request for table %s",
                 table->pathText());
      return -kInvalid;
    }
    *request.mutable_familyindexes() = families.familyindexes();
    // Combines the checksum of the key with that of the cells, which also takes the key length. It
    // has to be computed before the payload is moved into the request, since a moved-from string
    // has no dependable contents.
    request.set_rowchecksum(ComputeRowChecksum(key.data(), key.size()) ^
                            ComputeRowChecksum(payload.data(), payload.size(), key.size()));
    request.set_cells(std::move(payload));
    request.set_deleterow(false);
  }
  if (flushPuts) {
    const int flushed = table->puts()->FlushRange(client, key);
    if (flushed != 0) {
      TESK_TRACE(ApiCommon, Error,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 table->pathText(), KeyLogText(key).c_str(), (long long)flushed);
    }
  }
  fs::CheckAndPutResponse response;
  CheckAndPutLines lines(table, &response);
  bool schemaChanged = false;
  const int result = SendToRowTablet(table, client, key, &lines, &schemaChanged,
                                     [&](const PlainFid &tablet, bool *changed) {
                                       request.set_schemaversion(table->schemaVersion());
                                       // Without this, flag2 of a refused try could still be set
                                       // when the next one brings no reply.
                                       response.Clear();
                                       const int rc = DBCheckAndPutRPC(client, table, tablet,
                                                                       &request, &response);
                                       *changed = *changed || response.schemachanged();
                                       return rc;
                                     });
  // Looked at whatever the result is. If the first lookup failed, the response is still empty and
  // the status stays as it was.
  if (response.has_flag2() && response.flag2()) put->SetStatus(1);
  RefreshIfChanged(table, client, schemaChanged);
  TESK_TRACE(ApiCommon, Debug,
             "-- Exit API CheckAndPutOrDeleteRPC table %s, fid = %llu.%llu.%llu err=%lld",
             table->pathText(), FID_OF(table->fid()), (long long)result);
  return result;
}

}  // namespace tesk
