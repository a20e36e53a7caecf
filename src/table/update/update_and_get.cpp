// Update-and-get of binary tables: 34 and 116 with a new tablet send
// again (34 after a growing back-off on the library's clock); the reply's
// status and the row's status decide the outcome, so a refused update is
// never reported as done.
#include <algorithm>
#include <string_view>

#include "dbserver.pb.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/info/table_info.h"
#include "table/key_log_text.h"
#include "table/put/put_encode.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"
#include "table/update/update_and_get.h"

namespace tesk {

namespace {

constexpr int kBulkLoad = kOwnerDead;
constexpr int64_t kBackOffStepMs = 100;
constexpr int64_t kBackOffMaxMs = 1000;

#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

// The send loop: 0 or the error that ended it.
int SendUntilAnswered(TableHandle *table, FennClient *client, std::string_view key,
                      TabletEntry *tablet, fs::UpdateAndGetRequest *request,
                      fs::UpdateAndGetResponse *response, const IovBuffer &buffer,
                      bool *schemaChanged) {
  int64_t backOffMs = kBackOffStepMs;
  for (;;) {
    request->set_schemaversion(table->schemaVersion());
    response->Clear();
    const int err = DBUpdateAndGetRPC(client, table, tablet->fid, request, response,
                                      buffer.Vectors());
    TESK_TRACE(
        ApiCommon, Debug,
        "apiCommonUpdateAndGetRPC return from fennClient->DBUpdateAndGetRPC(), Table %s, fid=%llu.%llu.%llu, err=%d",
        table->pathText(), FID_OF(tablet->fid), err);
    if (response->schemachanged()) *schemaChanged = true;
    if (err == 0) return 0;
    if (err == kTableKeyOutOfRange) {
      TESK_TRACE(
          ApiCommon, Debug,
          "apiCommonUpdateAndGetRPC: Table %s, ERANGE in UpdateAndGet operation. Retrying with new tablet.",
          table->pathText());
      TabletCache::RemoveTablet(table, *tablet);
      CurrentClock().SleepNanos(backOffMs * 1000000);
      const int lookup = TabletCache::GetTablet(table, client, key, tablet, false);
      if (lookup != 0) return lookup;
      backOffMs = std::min(backOffMs + kBackOffStepMs, kBackOffMaxMs);
      continue;
    }
    if (err == kTableNotServed) {
      TESK_TRACE(
          ApiCommon, Error,
          "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the server does not support UpdateAndGetRPC");
      return err;
    }
    if (err == kTableStale) {
      const PlainFid sentTo = tablet->fid;
      TabletCache::RemoveTablet(table, *tablet);
      const int lookup = TabletCache::GetTablet(table, client, key, tablet, false);
      if (lookup != 0) return lookup;
      if (tablet->fid == sentTo) {
        TESK_TRACE(
            ApiCommon, Error,
            "apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation for table %s, error %s(%lld)",
            table->pathText(), ApiCommonErrorString(err), (long long)err);
        return err;
      }
      TESK_TRACE(
          ApiCommon, Debug,
          "apiCommonUpdateAndGetRPC: Table %s, ESTALE in UpdateAndGet operation. Retrying with new tablet.",
          table->pathText());
      continue;
    }
    if (err == kBulkLoad) {
      TESK_TRACE(
          ApiCommon, Error,
          "apiCommonUpdateAndGetRPC: Cannot perform UpdateAndGet since the bulkload attributeis set on the table");
      return err;
    }
    TESK_TRACE(
        ApiCommon, Error,
        "apiCommonUpdateAndGetRPC: Error in UpdateAndGet operation for table %s, error %s(%lld)%lld",
        table->pathText(), ApiCommonErrorString(err), (long long)err,
        (long long)response->status());
    return err;
  }
}

}  // namespace

int apiCommonUpdateAndGetRPC(const std::vector<ApiCommonPut *> &puts, TableHandle *table,
                             FennClient *client, bool flushFirst, KeyBytes key, bool absent,
                             ApiCommonRowConstraint *constraint, const std::string *condition,
                             bool requestFlag) {
  TESK_TRACE(
      ApiCommon, Debug,
      " -- enter apiCommonUpdateAndGetRPC table %s, fid = %llu.%llu.%llu, teskPuts.size=%lld",
      table->pathText(), FID_OF(table->fid()), (long long)puts.size());
  if (puts.empty()) return kInvalid;
  const std::string_view keyView(reinterpret_cast<const char *>(key.data),
                                 key.data ? key.length : 0);
  const TableAttrFlags flags = table->info().Flags();
  IovBuffer buffer;
  fs::UpdateAndGetRequest request;
  fs::UpdateAndGetResponse response;
  if (requestFlag) request.set_flag7(true);
  fs::UpdateAndGetRequest_RowWithCondition *row = request.add_rows();
  row->set_flag5(absent);
  if (constraint != nullptr) {
    constraint->FillRowConstraint(row->mutable_checkconstraint(), flags.isJson, flags.isStream);
  }
  row->mutable_checkconstraint()->set_readallcfs(false);
  int result = buffer.PrepareCompressedRowWithCond(key, condition, puts, row, flags.isJson);
  TESK_TRACE(
      ApiCommon, Debug,
      "apiCommonUpdateAndGetRPC finishes PrepareCompressedRowWithCond for table %s, row key=%s, fid = %llu.%llu.%llu, teskPuts.size=%lld",
      table->pathText(), KeyLogText(keyView).c_str(), FID_OF(table->fid()), (long long)puts.size());
  TabletEntry tablet;
  bool schemaChanged = false;
  if (result == 0 && flushFirst) {
    result = table->puts()->FlushRange(client, keyView);
    if (result != 0) {
      TESK_TRACE(ApiCommon, Error,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 table->pathText(), KeyLogText(keyView).c_str(), (long long)result);
    }
  }
  if (result == 0) result = TabletCache::GetTablet(table, client, keyView, &tablet, false);
  if (result == 0) {
    result = SendUntilAnswered(table, client, keyView, &tablet, &request, &response, buffer,
                               &schemaChanged);
  }
  if (schemaChanged) table->info().UpdateSchema(client);
  // The row's answer counts only when the server took the request and the
  // row: a refused update is an error, never a condition that held.
  if (result == 0 && response.status() != 0) result = response.status();
  if (result == 0 && response.rows_size() > 0 && response.rows(0).status() != 0) {
    result = response.rows(0).status();
  }
  const bool held = result == 0 && response.rows_size() > 0 && response.rows(0).checkresult() == 1;
  puts[0]->SetStatus(held ? 1 : 0);
  buffer.Clear();
  TESK_TRACE(
      ApiCommon, Debug,
      "-- Exit API CheckAndPutOrDeleteRPC table %s, fid = %llu.%llu.%llu, updateSchema=%lld, teskPuts.size=%lld, return status=%lld, err=%lld",
      table->pathText(), FID_OF(table->fid()), (long long)schemaChanged, (long long)puts.size(),
      (long long)held, (long long)result);
  return result;
}

}  // namespace tesk
