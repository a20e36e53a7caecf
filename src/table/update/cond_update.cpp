/*
 * Sends a conditional update of one row to the tablet that holds its key and repeats it until the
 * outcome is settled. The entry function flushes buffered puts if asked, finds the tablet, builds
 * the request and copies key, records and condition into pages; the loop then sends that same
 * payload on every try. After each try the call's status is judged first and, where that does not
 * settle the matter, the rows of the answer. Both steps work on the loop's own status, tablet and
 * back-off, so a refreshed tablet is where the next try goes.
 */
#include "table/update/cond_update.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "fs/client/fenn_client.h"
#include "fs/data/io_buffers.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/compression/xor_checksum.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/key_copies.h"
#include "table/info/family_delete_document.h"
#include "table/info/table_info.h"
#include "table/key_log_text.h"
#include "table/put/table_puts.h"
#include "table/rpc/access_error_text.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

// The error number by which a table under bulk load is recognised; it adds a trace line of its own
// before the general one.
constexpr int kBulkLoad = kOwnerDead;
constexpr int64_t kBackOffStepMs = 100;
constexpr int64_t kBackOffMaxMs = 1000;

// Expands to three arguments for a "%llu.%llu.%llu" format and evaluates `f` three times, so pass
// it plain expressions.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

// A key without data gives an empty view, whatever its length says.
std::string_view View(KeyBytes key) {
  return std::string_view(reinterpret_cast<const char *>(key.data), key.data ? key.length : 0);
}

// Pauses of 100, 200, up to 1000 ms, then 1000 ms each time. One object serves a whole
// UpdateAndGet, so waits for a moved tablet and waits for a busy row lengthen each other.
class BackOff {
 public:
  void Wait() {
    CurrentClock().SleepNanos(ms_ * 1000000);
    ms_ = std::min(ms_ + kBackOffStepMs, kBackOffMaxMs);
  }
  int64_t ms() const { return ms_; }

 private:
  int64_t ms_ = kBackOffStepMs;
};

std::string AccessText(TableHandle *table, const fs::UpdateAndGetRequest &request,
                       const fs::UpdateAndGetResponse &response, int status) {
  return TableAccessErrorText(table, request.creds().uid(), status,
                              response.has_accessresp() ? &response.accessresp() : nullptr);
}

// How the rows of an answer came back; a refused or unknown row status sets
// `status`, a row whose condition did not hold marks the result.
struct RowTally {
  int success = 0, retry = 0, erange = 0, errRows = 0;
};

// Codes other than the known ones are reported as kInvalid. If several rows fail, the code of the
// last one stays in `*status`, also over an error that was there before.
RowTally TallyRows(ApiCommonUpdateAndGet *result, TableHandle *table, const TabletEntry &tablet,
                   const fs::UpdateAndGetRequest &request,
                   const fs::UpdateAndGetResponse &response, int *status) {
  RowTally tally;
  for (int r = 0; r < response.rows_size(); ++r) {
    const fs::UpdateAndGetResponse_Row &row = response.rows(r);
    // Such a row enters none of the counters, so the success count stays below the number of rows
    // and the answer is settled as a mixed one.
    if (row.checkresult() != 0) {
      result->SetConditionResult(false);
      continue;
    }
    switch (row.status()) {
      case 0: ++tally.success; break;
      case kAgain: ++tally.retry; break;
      case kTableKeyOutOfRange: ++tally.erange; break;
      case kDenied:
        TESK_TRACE(ApiCommon, Error,
                   "Put Request failed for table %s, error = %s, tablet %llu.%llu.%llu, Row # ",
                   table->pathText(), AccessText(table, request, response, kDenied).c_str(),
                   FID_OF(tablet.fid));
        *status = kDenied;
        ++tally.errRows;
        break;
      case kInvalid:
        TESK_TRACE(ApiCommon, Error,
                   "Invalid UpdateAndGet request for table %s,  tablet %llu.%llu.%llu, Row = %lld.",
                   table->pathText(), FID_OF(tablet.fid), (long long)r);
        *status = kInvalid;
        ++tally.errRows;
        break;
      default:
        TESK_TRACE(ApiCommon, Error,
                   "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row #%lld",
                   table->pathText(), FID_OF(tablet.fid), (long long)row.status(), (long long)r);
        *status = kInvalid;
        ++tally.errRows;
        break;
    }
  }
  return tally;
}

// Rows of an answer that came back in different ways: each row with a
// status refreshes the tablet it was refused by, asks again, or gives the
// status (the first one given is kept).
struct MixedRows {
  bool again = false;
  int visited = 0;
  int lookup = 0;  // a failed tablet refresh
};

// Also looks at rows whose condition did not hold, which the tally passed over without reading
// their status. Stops at the first tablet refresh that fails.
MixedRows SettleMixedRows(TableHandle *table, FennClient *client, TabletEntry *tablet, KeyBytes key,
                          const fs::UpdateAndGetResponse &response, BackOff *backOff, int *status) {
  MixedRows mixed;
  for (int r = 0; r < response.rows_size() && mixed.lookup == 0; ++r) {
    const fs::UpdateAndGetResponse_Row &row = response.rows(r);
    if (row.status() == 0) continue;
    ++mixed.visited;
    if (row.status() == kTableKeyOutOfRange) {
      TabletCache::RemoveTablet(table, *tablet);
      backOff->Wait();
      mixed.lookup = TabletCache::GetTablet(table, client, View(key), tablet, false);
      if (mixed.lookup != 0) {
        TESK_TRACE(ApiCommon, Debug, "UpdateAndGet, error refreshing tablet entry for row %d",
                   r);
      }
      // Set even when the refresh failed; the caller looks at `lookup` first, so no retry comes of
      // it then.
      mixed.again = true;
    } else if (row.status() == kAgain) {
      mixed.again = true;
    } else if (*status == 0) {
      *status = row.status();
    }
  }
  return mixed;
}

}  // namespace

namespace {

// What a try of UpdateAndGet leads to: send again at once (a tablet that
// moved), read the answer's rows, try again (counted), or stop.
enum class NextStep { kResend, kRows, kRetry, kDone };

// The try's own result and the answer's status.
NextStep SettleCallStatus(TableHandle *table, FennClient *client, TabletEntry *tablet,
                          KeyBytes key, const fs::UpdateAndGetRequest &request,
                          const fs::UpdateAndGetResponse &response, BackOff *backOff,
                          int *status, int *rows) {
  // The tablet no longer covers the key. A successful refresh leads to kResend, which the loop
  // does not count as a retry.
  if (*status == kTableKeyOutOfRange) {
    TESK_TRACE(ApiCommon, Debug,
               "Table %s, ERANGE in UpdateAndGet operation. Retrying with new tablet.",
               table->pathText());
    // The old entry must leave the cache first, or GetTablet would find it again and return the
    // same tablet.
    TabletCache::RemoveTablet(table, *tablet);
    backOff->Wait();
    *status = TabletCache::GetTablet(table, client, View(key), tablet, false);
    if (*status == 0) return NextStep::kResend;
    *rows = 0;
    return NextStep::kDone;
  }
  if (*status == kTableStale) {
    // Kept because GetTablet overwrites `*tablet`, and the comparison below needs the file id the
    // request went to.
    const PlainFid sentTo = tablet->fid;
    TabletCache::RemoveTablet(table, *tablet);
    const int lookup = TabletCache::GetTablet(table, client, View(key), tablet, false);
    if (lookup != 0) {
      *status = lookup;
      return NextStep::kDone;
    }
    // A different file id means the cached tablet was outdated and the request is worth sending to
    // the new one. The same id means the stale error stands, and it is passed on below.
    if (tablet->fid != sentTo) {
      TESK_TRACE(ApiCommon, Debug,
                 "Table %s, ESTALE in UpdateAndGet operation. Retrying with new tablet.",
                 table->pathText());
      return NextStep::kResend;
    }
    TESK_TRACE(ApiCommon, Error, "Error in UpdateAndGet operation for table %s, error %s(%lld)",
               table->pathText(), ApiCommonErrorString(*status), (long long)*status);
  } else if (*status != 0) {
    if (*status == kBulkLoad) {
      TESK_TRACE(ApiCommon, Error,
                 "Cannot perform UpdateAndGet since the bulkload attributeis set on the table");
    }
    TESK_TRACE(ApiCommon, Error,
               "Error in UpdateAndGet operation for table %s accessErr=%s (%lld).",
               table->pathText(), AccessText(table, request, response, *status).c_str(),
               (long long)*status);
  } else if (response.status() != 0) {
    *status = response.status();
    // The call itself went through but the answer as a whole carries an error, so its rows are not
    // read.
    TESK_TRACE(ApiCommon, Error, "Error in UpdateAndGetResponse for table %s, error: %s(%lld)",
               table->pathText(), ApiCommonErrorString(*status), (long long)*status);
    *rows = 0;
    return NextStep::kDone;
  }
  // Reached with call errors too. SettleAnswerRows still ends the update for them: a wrong row
  // count leaves the error as it is, and after the tally a nonzero status stops the loop.
  return NextStep::kRows;
}

// The rows of the answer: all done, all to try again (after a pause or on
// the refreshed tablet), or mixed.
NextStep SettleAnswerRows(ApiCommonUpdateAndGet *result, TableHandle *table, FennClient *client,
                          TabletEntry *tablet, KeyBytes key,
                          const fs::UpdateAndGetRequest &request,
                          const fs::UpdateAndGetResponse &response, int retries,
                          BackOff *backOff, int *status, int *rows) {
  const int requested = request.rows_size();
  *rows = response.rows_size();
  // The answer must hold one row for each row sent, otherwise its statuses cannot be matched to
  // the request.
  if (*rows != requested) {
    TESK_TRACE(
        ApiCommon, Error,
        "Invalid response for table %s, tablet %llu.%llu.%llu, requested  = %lld, response = %lld",
        table->pathText(), FID_OF(tablet->fid), (long long)requested, (long long)*rows);
    // An error of the call itself is kept, as it says more than the missing rows do.
    if (*status == 0) *status = kInvalid;
    return NextStep::kDone;
  }
  const RowTally tally = TallyRows(result, table, *tablet, request, response, status);
  TESK_TRACE(
      ApiCommon, Debug,
      "UpdateAndGet: table %s, tablet %llu.%llu.%llu, [success = %lld, retry = %lld, erange = %lld, errRows = %lld ] rows=%lld err=%lld",
      table->pathText(), FID_OF(tablet->fid), (long long)tally.success, (long long)tally.retry,
      (long long)tally.erange, (long long)tally.errRows, (long long)*rows, (long long)*status);
  // An answer without rows to a request without rows also ends here: `errRows` and `*rows` are
  // both 0, and the status becomes kInvalid rather than passing for success.
  if (*status != 0 || tally.errRows == *rows) {
    if (*status == 0) *status = kInvalid;
    TESK_TRACE(ApiCommon, Error,
               "UpdateAndGet: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld",
               table->pathText(), FID_OF(tablet->fid), (long long)*status);
    return NextStep::kDone;
  }
  if (tally.success == *rows) {
    TESK_TRACE(ApiCommon, Debug,
               "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
               table->pathText(), FID_OF(tablet->fid), (long long)tally.success);
    return NextStep::kDone;
  }
  // Each row asks for another try; the tablet is still the right one, so a pause is all that is
  // needed.
  if (tally.retry == *rows) {
    TESK_TRACE(
        ApiCommon, Debug,
        "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off %lld",
        table->pathText(), FID_OF(tablet->fid), (long long)backOff->ms());
    backOff->Wait();
    return NextStep::kRetry;
  }
  // The same refresh as for an out-of-range call, but reported by the rows, and this one counts as
  // a retry.
  if (tally.erange == *rows) {
    TESK_TRACE(
        ApiCommon, Debug,
        "UpdateAndGet: Table %s, tablet %llu.%llu.%llu, Retrying op again with updated tablet",
        table->pathText(), FID_OF(tablet->fid));
    TabletCache::RemoveTablet(table, *tablet);
    backOff->Wait();
    const int lookup = TabletCache::GetTablet(table, client, View(key), tablet, false);
    if (lookup == 0) return NextStep::kRetry;
    TESK_TRACE(ApiCommon, Debug, "UpdateAndGet, error refreshing tablet entry");
    *status = lookup;
    return NextStep::kDone;
  }
  // Mixed answers (a row whose condition did not hold included).
  const MixedRows mixed = SettleMixedRows(table, client, tablet, key, response, backOff, status);
  // A failed refresh leaves no tablet to send to, so its error replaces whatever the rows gave.
  if (mixed.lookup != 0) {
    *status = mixed.lookup;
    return NextStep::kDone;
  }
  TESK_TRACE(ApiCommon, Debug, "Need retrying %lld errCount=%lld num=%lld",
             (long long)mixed.again, (long long)mixed.visited, (long long)retries);
  // A single row whose condition did not hold, with status 0, ends here with kDone and status 0:
  // the caller learns of the unmet condition from the result object, not from the returned status.
  return mixed.again ? NextStep::kRetry : NextStep::kDone;
}

}  // namespace

// `tablet` is updated in place when the key's tablet turns out to have moved. `pages` must stay
// allocated and unchanged until the return, since each try sends them again.
int UpdateAndGet(ApiCommonUpdateAndGet *result, TableHandle *table, FennClient *client,
                 TabletEntry *tablet, KeyBytes key, fs::UpdateAndGetRequest *request,
                 const std::vector<iovec> &pages) {
  BackOff backOff;
  int retries = 0;
  bool schemaChanged = false;
  int status = 0;
  int rows = 0;
  for (;;) {
    // Set anew on each pass, so a repeated request carries the version the table handle has at
    // that moment.
    request->set_schemaversion(table->schemaVersion());
    // A fresh message for each try, so rows of an earlier answer cannot be counted again.
    fs::UpdateAndGetResponse response;
    status = DBJsonUpdateAndGetRPC(client, table, tablet->fid, request, &response, pages);
    // The result object is given every answer, including those that lead to another try, before
    // its status is judged.
    result->ApplyResponse(response);
    // Remembered across tries: a later answer without the mark does not clear it.
    if (response.schemachanged()) schemaChanged = true;
    NextStep next = SettleCallStatus(table, client, tablet, key, *request, response, &backOff,
                                     &status, &rows);
    if (next == NextStep::kRows) {
      next = SettleAnswerRows(result, table, client, tablet, key, *request, response, retries,
                              &backOff, &status, &rows);
    }
    if (next == NextStep::kResend) continue;
    if (next == NextStep::kDone) break;
    // With a limit of 15 the request goes out at most 16 times by this count, the 16th kRetry
    // ending the loop. If every answer was "try again", the pauses add up to 5500 ms for the first
    // ten and 6000 ms for the other six.
    if (++retries > kCondUpdateMaxRetries) {
      TESK_TRACE(ApiCommon, Error, "FATAL : Too many retries");
      status = kInvalid;
      rows = 0;
      break;
    }
  }
  // Done once, after the loop, and also when the update failed; it has no influence on the
  // returned status.
  if (schemaChanged) table->info().UpdateSchema(client);
  TESK_TRACE(ApiCommon, Debug,
             "-- Exit API UpdateAndGetRPC table %s, fid = %llu.%llu.%llu err=%lld rows=%lld",
             table->pathText(), FID_OF(table->fid()), (long long)status, (long long)rows);
  return status;
}

int apiCommonCondUpdateRPC(ApiCommonUpdateAndGet *result, TableHandle *table, FennClient *client,
                           bool flushFirst, KeyBytes key, const CondBytes *records,
                           const int32_t *familyIds, int familyCount, CondBytes rowConstraint,
                           CondBytes condition, bool deleteRow, bool mutation, bool requestFlag) {
  TESK_TRACE(ApiCommon, Debug,
             "-- Enter API UpdateAndGetRPC -- table %s, fid=%llu.%llu.%llu numfam=%lld",
             table->pathText(), FID_OF(table->fid()), (long long)familyCount);
  const std::string_view keyView = View(key);
  // Early exits go through here so that the result object and the return value agree. It serves
  // only up to the allocation of the pages, because after that the buffers have to be freed before
  // returning.
  auto finish = [result](int status) {
    result->SetStatus(status);
    return status;
  };
  TabletEntry tablet;
  int err = 0;
  // Puts still buffered on the client for this key go out first, so that the condition is judged
  // on a row that includes them.
  if (flushFirst) {
    err = table->puts()->FlushRange(client, keyView);
    if (err != 0) {
      TESK_TRACE(ApiCommon, Error,
                 "Failed to flush buffered puts for table %s, in range or key=%s, error = %lld",
                 table->pathText(), KeyLogText(keyView).c_str(), (long long)err);
      return finish(err);
    }
  }
  err = TabletCache::GetTablet(table, client, keyView, &tablet, false);
  if (err != 0) {
    // For a JSON table the error is returned without a trace line.
    if (!table->info().Flags().isJson) {
      TESK_TRACE(ApiCommon, Error, "Failed to get table entry for %s, key=%s with err=%lld",
                 table->pathText(), KeyLogText(keyView).c_str(), (long long)err);
    }
    return finish(err);
  }
  fs::UpdateAndGetRequest request;
  err = client->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
  if (err != 0) {
    TESK_TRACE(ApiCommon, Error, "Failed to add credentials - table: %s, err=%lld",
               table->pathText(), (long long)err);
    return finish(err);
  }
  // A family sent without a record is removed whole (unless the row is).
  std::vector<CondBytes> sent(records, records + familyCount);
  uint64_t recordBytes = 0;
  for (CondBytes &record : sent) {
    // Changes the local copy, not the caller's array. The replacement's length goes into
    // `recordBytes`, so the sizes computed below already include it.
    if (!deleteRow && record.length == 0) {
      InitFamilyDeleteDocument();
      const FamilyDeleteDocument document = GetFamilyDeleteDocument();
      record = CondBytes{document.bytes, document.length};
    }
    recordBytes += record.length;
  }
  TESK_TRACE(ApiCommon, Debug, "-- Sending UpdateAndGetRPC: cond = %lld rec=%lldkeySz=%lld",
             (long long)condition.length, (long long)recordBytes, (long long)key.length);
  // Refuses, for example, a row deletion that has neither record bytes nor a condition. It also
  // guarantees a payload of at least one byte, hence at least one page, which `pages.back()` below
  // relies on.
  if (recordBytes + condition.length == 0) {
    TESK_TRACE(ApiCommon, Error, "Invalid condition and records fields.");
    return finish(kInvalid);
  }
  if (requestFlag) request.set_flag7(true);
  fs::UpdateAndGetRequest_RowWithCondition *row = request.add_rows();
  fs::CompressedRow *compressed = row->add_rows();
  compressed->set_deleterow(deleteRow);
  compressed->set_keylen(static_cast<uint32_t>(key.length));
  if (!deleteRow) {
    for (int f = 0; f < familyCount; ++f) {
      // The entries must follow the order in which the records are copied into the pages, as they
      // carry lengths and no offsets.
      fs::FamilyValueIndex *index = compressed->add_familyindexes();
      index->set_familyid(familyIds[f]);
      index->set_valuelen(static_cast<uint32_t>(sent[static_cast<size_t>(f)].length));
    }
  }
  row->set_num3(static_cast<uint32_t>(condition.length));
  row->set_flag2(mutation);
  // The length test comes first because `mutable_readconstraint()` creates the submessage: with an
  // empty constraint the field stays unset.
  if (rowConstraint.length > 0 &&
      !row->mutable_readconstraint()->ParseFromArray(rowConstraint.data,
                                                    static_cast<int>(rowConstraint.length))) {
    TESK_TRACE(ApiCommon, Error, "Failed to parse the rowconstraint");
    return finish(kInvalid);
  }
  // The payload, copied once into 8 KiB pages: the key, the records, the
  // condition.
  const uint64_t payload = key.length + recordBytes + condition.length;
  // Rounds up: 8192 bytes need one page, 8193 need two.
  const int pageCount = static_cast<int>((payload + kDataPageSize - 1) / kDataPageSize);
  std::vector<iovec> pages(static_cast<size_t>(pageCount));
  AllocIoBuffers(pages.data(), pageCount);
  int currentIov = 0, currentOffset = 0;
  // `currentIov` and `currentOffset` carry the write position from call to call, so the parts lie
  // end to end. With a key of 4 bytes, records of 10 and 20 and a condition of 6, they start at 0,
  // 4, 14 and 34, and the payload is 40 bytes.
  CreateIOV(key.data, key.length, pages.data(), pageCount, &currentIov, &currentOffset);
  for (const CondBytes &record : sent) {
    if (record.length != 0) {
      CreateIOV(record.data, record.length, pages.data(), pageCount, &currentIov, &currentOffset);
    }
  }
  if (condition.length != 0) {
    CreateIOV(condition.data, condition.length, pages.data(), pageCount, &currentIov,
              &currentOffset);
  }
  compressed->set_rowlen(static_cast<uint32_t>(payload));
  // The last page is cut to the bytes in use, so that padding is neither sent nor summed: a
  // payload of 10000 bytes takes two pages, the second with a length of 1808.
  pages.back().iov_len = payload - (pageCount - 1) * kDataPageSize;
  TESK_TRACE(ApiCommon, Debug, "CRC: last=%lld niov=%lldtotal=%lld",
             (long long)pages.back().iov_len, (long long)pageCount, (long long)payload);
  uint32_t checksum = 0;
  uint64_t before = 0;
  for (const iovec &page : pages) {
    // The checksum depends on a byte's position in the whole payload, so each page is given with
    // its offset there; the base is moved back by the same amount, so that base plus offset is the
    // page's first byte. For the second page the offset is 8192. The partial sums combine by XOR.
    checksum ^= ComputeXorChecksum(static_cast<const uint8_t *>(page.iov_base) - before, before,
                                   page.iov_len);
    before += page.iov_len;
  }
  compressed->set_rowchecksum(checksum);
  const int status = UpdateAndGet(result, table, client, &tablet, key, &request, pages);
  result->SetStatus(status);
  // The last page gets its full length back before the buffers are returned, as it was shortened
  // only for sending.
  for (iovec &page : pages) page.iov_len = kDataPageSize;
  FreeIoBuffers(pages.data(), pageCount);
  return status;
}

}  // namespace tesk
