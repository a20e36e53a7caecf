/*
 * Opens a Scanner from a front end's scan object and moves the rows it reads into the front end's
 * result objects. The blocking and the asynchronous read share two stages: the scanner fills
 * ScannedRow records, then DecodeRows hands them one by one to the results. The asynchronous read
 * splits at the scanner's completion and carries what the second stage needs in the caller's
 * context. The only state kept between calls is the rate limit of the retry line.
 */
#include "table/scan/api_common_scan.h"

#include <atomic>
#include <memory>

#include "async/work_area.h"
#include "dbserver.pb.h"
#include "fs/client/client_settings.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/row_decoder.h"
#include "table/common/api_common_rows.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr int kRetry = kAgain;
constexpr int kBulkLoadError = kOwnerDead;
constexpr int64_t kRateLimitMs = 60000;
constexpr int kRateLimitHits = 100;

// The source the steps of an asynchronous next name in their header.
const char kApiCommonSource[] = "fs/client/fileclient/cc/api_common";

// The rate limit of the asynchronous "retry" line.
std::atomic<int64_t> g_retryLineMs{0};
std::atomic<uint16_t> g_retryLineHits{0};

int64_t NowMs() { return DispatchGetTimeMs(); }

bool IsJson(TableHandle *table) { return table->info().Flags().isJson; }

// On a JSON table an invalid request means the caller may try again.
int JsonStatus(TableHandle *table, int status) {
  // Both signs are tested, since a status may arrive plain or negated; the result is the positive
  // kRetry either way. With kInvalid as 22, a JSON table turns 22 and -22 into kRetry, while a
  // table of another kind passes -22 on unchanged.
  if (IsJson(table) && (status == kInvalid || status == -kInvalid)) return kRetry;
  return status;
}

// Decodes the first `count` rows into the results: 0, or the first
// decoder error (later rows stay undecoded).
int DecodeRows(std::vector<ApiCommonResult *> &results, TableHandle *table,
               const ScannedRow *rows, int32_t count) {
  RowDecoder decoder;
  const int32_t threshold = Settings().slowOpsThresholdMs.load();
  // The clock is read only when a threshold is set: with 0 or less both timing steps are skipped.
  const int64_t start = threshold > 0 ? LeasedMonotonicNanos() : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (const int error = results[i]->ExtractScannedRow(rows[i], &decoder)) {
      TESK_TRACE(ApiCommon, Error, "Decoder failed for table %s, row # %lld", table->pathText(),
                 static_cast<long long>(i));
      return error;
    }
  }
  if (threshold > 0) {
    // Whole milliseconds, rounded down: 1999999 ns count as 1 ms and stay below a threshold of 2.
    const long long took = (LeasedMonotonicNanos() - start) / 1000000;
    if (took >= threshold) {
      const PlainFid &fid = table->fid();
      TESK_TRACE(ApiCommon, Error,
                 "Scan() decoding for table %s with fid %llu.%llu.%llu, numRows %lld, took %lld "
                 "ms",
                 table->pathText(), static_cast<unsigned long long>(fid.cid),
                 static_cast<unsigned long long>(fid.cinum),
                 static_cast<unsigned long long>(fid.uniq), static_cast<long long>(count), took);
    }
  }
  return 0;
}

void ScanNextAsyncDone(void *user, int status) {
  auto *context = static_cast<ScanNextAsyncContext *>(user);
  TESK_STAMP_STEP(&context->header, kApiCommonSource);
  TableHandle *table = context->table;
  const int64_t n = static_cast<int64_t>(context->results->size());
  if (status != 0) {
    status = JsonStatus(table, status);
    if (status != kRetry) {
      TESK_TRACE(ApiCommon, Error, "Scanner failed to get %lld rows error = %lld",
                 static_cast<long long>(n), static_cast<long long>(status));
    } else if (g_retryLineMs.load() == 0) {
      TESK_TRACE(ApiCommon, Info, "Scanner failed to get %d rows error = %d\n",
                 static_cast<int>(n), kRetry);
      // A stored time of 0 means no retry has been traced yet, so the first one is printed at once
      // and starts the window. It is not counted as a hit.
      g_retryLineMs.store(NowMs());
    } else {
      // fetch_add gives the count before the addition, so the added 1 makes hits include this
      // retry. Hits 1 to 100 within 60000 ms stay silent; hit 101 prints the line and restarts
      // both time and count.
      const int hits = g_retryLineHits.fetch_add(1) + 1;
      const int64_t now = NowMs();
      if (now - g_retryLineMs.load() > kRateLimitMs || hits > kRateLimitHits) {
        TESK_TRACE(ApiCommon, Info, "Scanner failed to get %d rows error = %d hit %d times\n",
                   static_cast<int>(n), kRetry, hits);
        g_retryLineMs.store(now);
        g_retryLineHits.store(0);
      }
    }
  } else {
    status = DecodeRows(*context->results, table, context->rows, *context->rowCount);
  }
  delete[] context->heapRows;
  context->heapRows = nullptr;
  TESK_TRACE(ApiCommon, Debug,
             "-- Exit API ScanNext -- table %s, rows = %lld, scanner = %lld, error = %lld",
             table->pathText(), static_cast<long long>(n),
             static_cast<long long>(reinterpret_cast<intptr_t>(context->scanner)),
             static_cast<long long>(status));
  // Has to come last: the caller need keep the context only until its callback has run, so nothing
  // here may touch it afterwards.
  context->callback(context->user, status);
}

}  // namespace

// The scan object lends its projection, filter and keys, and each is given back here before the
// result is returned. A failed allocation or opening gives null; the cause goes to the trace
// alone.
Scanner *apiCommonGetScanner(ApiCommonScan *scan, TableHandle *table, FennClient *client) {
  TESK_TRACE(ApiCommon, Debug, "-- Enter API GetScanner -- table %s", table->pathText());
  std::unique_ptr<Scanner> scanner(new (std::nothrow) Scanner());
  if (scanner == nullptr) {
    TESK_TRACE(ApiCommon, Error, "Failed to allocate a scanner for table %s", table->pathText());
    return nullptr;
  }
  const TableAttrFlags flags = table->info().Flags();
  fs::RowConstraint constraint;
  if (ApiCommonRowConstraint *projection = scan->GetRowConstraint()) {
    projection->FillRowConstraint(&constraint, flags.isJson, flags.isStream);
    scan->ReleaseRowConstraint(projection);
  }
  const void *filter = scan->GetFilter();
  if (filter != nullptr) scanner->SetFilter(*static_cast<const fs::FilterMsg *>(filter));
  scan->ReleaseFilter(filter);
  // The scan object must return a KeyBytes for either end, since its length is read at once. A
  // null data pointer inside it is fine, as InitEx reads that as an empty key.
  KeyBytes *start = scan->GetStartRow();
  KeyBytes *stop = scan->GetStopRow();
  TESK_TRACE(ApiCommon, Debug, "GetScanner: table %s, startkeyLen = %lld, stopkeyLen = %lld",
             table->pathText(), static_cast<long long>(start->length),
             static_cast<long long>(stop->length));
  if (constraint.has_minstamp()) {
    TESK_TRACE(ApiCommon, Debug, "GetScanner: minTimestamp = %lld",
               static_cast<long long>(constraint.minstamp()));
  }
  if (constraint.has_maxstamp()) {
    TESK_TRACE(ApiCommon, Debug, "GetScanner: maxTimestamp = %lld",
               static_cast<long long>(constraint.maxstamp()));
  }
  const int error =
      scanner->Init(client, table, start->data, static_cast<int64_t>(start->length), stop->data,
                    static_cast<int64_t>(stop->length), constraint, scan->ShouldFlush(),
                    scan->ShouldDecompress(), false);
  // The keys can go back already, whatever Init returned: it copies their bytes into its request.
  scan->ReleaseStartRow(start);
  scan->ReleaseStopRow(stop);
  if (error == 0) {
    TESK_TRACE(ApiCommon, Debug, "-- Exit API GetScanner -- table %s, scanner %p",
               table->pathText(), static_cast<const void *>(scanner.get()));
    return scanner.release();
  }
  // The opening reports its failures negated.
  if (error == -kBulkLoadError) {
    TESK_TRACE(ApiCommon, Error,
               "Cannot create scanner since the bulkload attribute is set on the table");
  }
  TESK_TRACE(ApiCommon, Error, "Failed to init scanner for table %s, error = %s(%lld)",
             table->pathText(), ApiCommonErrorString(error), static_cast<long long>(error));
  // Init may have failed before the scanner counted as opened, in which case Close does nothing;
  // the unique_ptr then deletes the object.
  scanner->Close();
  return nullptr;
}

int apiCommonScanNext(std::vector<ApiCommonResult *> *results, TableHandle *table,
                      Scanner *scanner, int32_t *rowCount) {
  const int64_t n = static_cast<int64_t>(results->size());
  // Records live on the stack for up to 1024 results; with 1025 they move to a heap array that the
  // unique_ptr frees on return.
  ScannedRow inlineRows[kInlineScanRows];
  std::unique_ptr<ScannedRow[]> heapRows;
  ScannedRow *rows = inlineRows;
  if (n > kInlineScanRows) {
    heapRows.reset(new ScannedRow[n]);
    rows = heapRows.get();
  }
  *rowCount = 0;
  TESK_TRACE(ApiCommon, Debug, "-- Enter JNI ScanNext -- table %s, rows = %lld, scanner = %lld",
             table->pathText(), static_cast<long long>(n),
             static_cast<long long>(reinterpret_cast<intptr_t>(scanner)));
  int status = scanner->Next(n, rows, rowCount);
  if (status != 0) {
    const int mapped = JsonStatus(table, status);
    if (mapped == status) {
      TESK_TRACE(ApiCommon, Error, "Scanner failed to get %lld rows error = %lld",
                 static_cast<long long>(n), static_cast<long long>(status));
    }
    status = mapped;
  } else {
    // The records point into the scanner's current buffer, which a later Next may replace, so they
    // are decoded before returning.
    status = DecodeRows(*results, table, rows, *rowCount);
  }
  TESK_TRACE(ApiCommon, Debug,
             "-- Exit API ScanNext -- table %s, rows = %lld, scanner = %lld, error = %lld",
             table->pathText(), static_cast<long long>(n),
             static_cast<long long>(reinterpret_cast<intptr_t>(scanner)),
             static_cast<long long>(status));
  return status;
}

int apiCommonScanNextAsync(std::vector<ApiCommonResult *> *results, TableHandle *table,
                           Scanner *scanner, int32_t *rowCount, ScanNextCallback callback,
                           void *user, ScanNextAsyncContext *context) {
  const int64_t n = static_cast<int64_t>(results->size());
  TESK_TRACE(ApiCommon, Debug, "-- Enter JNI ScanNext -- table %s, rows = %lld, scanner = %lld",
             table->pathText(), static_cast<long long>(n),
             static_cast<long long>(reinterpret_cast<intptr_t>(scanner)));
  TESK_STAMP_STEP(&context->header, kApiCommonSource);
  context->results = results;
  context->table = table;
  context->scanner = scanner;
  context->rowCount = rowCount;
  *rowCount = 0;
  context->callback = callback;
  context->user = user;
  context->heapRows = n > kInlineScanRows ? new ScannedRow[n] : nullptr;
  // Up to 1024 rows this points inside the context itself, so the context must not be moved or
  // copied while the read is pending.
  context->rows = context->heapRows != nullptr ? context->heapRows : context->inlineRows;
  return scanner->NextAsync(n, context->rows, rowCount, nullptr, ScanNextAsyncDone, context,
                            &context->step);
}

}  // namespace tesk
