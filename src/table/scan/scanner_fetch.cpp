// Fetching: the steps the blocking fetch and the asynchronous one share
// (admission, the tablet of the start key, the reply's outcome, filing the
// rows) and the blocking fetch itself.
#include <cstring>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/client_counters.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/scan/scanner.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr int64_t kFirstPauseMicros = 100000;
constexpr int64_t kPauseStepMicros = 100000;
constexpr int64_t kMaxPauseMicros = 1000000;
constexpr int kBulkLoadError = kOwnerDead;
constexpr int kRowTooBig = kFileTooBig;

const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

int64_t NowMs() { return LeasedMonotonicNanos() / 1000000; }

// A reply's rows and its processed-rows figure go to the client counters.
void CountReply(const fs::ScanResponse &response) {
  ClientCounters &counters = GetClientCounters();
  counters.scanRowsReceived.fetch_add(response.rows_size());
  counters.scanRowsProcessed.fetch_add(static_cast<int64_t>(response.num6()));
}

}  // namespace

void Scanner::TraceFetchEntry() {
  TESK_TRACE(Client, Debug, " -- Enter Scanner FetchData -- table %s", PathOf(table_));
  TESK_TRACE(Client, Debug, "Buffers %d - %d", queuedBuffers_, maxBuffers_);
  TESK_TRACE(Client, Debug, "Buffersize %d - %d", static_cast<int>(queuedBytes_), maxBytes_);
}

bool Scanner::AdmitFetch(bool async) {
  // The asynchronous fetch names its state at every pass instead.
  if (!async) TraceFetchEntry();
  if (queuedBuffers_ >= maxBuffers_ || queuedBytes_ >= maxBytes_ || ended_) {
    TESK_TRACE(Client, Debug,
               "Exiting fetch data: Another thread already fetched rows, background refill "
               "not needed");
    return false;
  }
  return true;
}

void Scanner::BeginFetch(FetchState *state, bool async) {
  if (Settings().slowOpsThresholdMs.load() > 0) state->startMs = NowMs();
  const int32_t fetches = ++fetchCount_;
  if (configuredPrefetch_ != 0) {
    prefetchBytes_ = configuredPrefetch_;
  } else if (fetches > kFetchesBeforeScanAhead && prefetchBytes_ == kDefaultPrefetch) {
    prefetchBytes_ = kGrownPrefetch;
  }
  if (async) {
    TESK_TRACE(Client, Debug, "FetchData numScans %d, scannerPrefetchBytes %u", fetches,
               static_cast<uint32_t>(prefetchBytes_));
  } else {
    TESK_TRACE(Client, Debug, "FetchDataInternal numScans %d, scannerPrefetchBytes %u",
               fetches, static_cast<uint32_t>(prefetchBytes_));
  }
  if (table_->IsIndexTable()) {
    if (fetches == 1) {
      request_.set_maxrows(kFirstIndexRows);
    } else if (fetches <= kFetchesBeforeScanAhead) {
      request_.set_maxrows(kEarlyIndexRows);
    } else {
      request_.clear_maxrows();
    }
  }
  state->buffer = new ScanBuffer();
  state->pauseMicros = kFirstPauseMicros;
  state->error = 0;
  state->appliedNextRow = false;
  request_.set_prefetchbytes(static_cast<uint32_t>(prefetchBytes_));
  request_.set_scannerid(scannerId_);
  request_.set_num16(static_cast<int64_t>(sequence_));
  *request_.mutable_filter() = filter_;
}

int Scanner::FindTablet(FetchState *state, bool async) {
  (void)state;
  const int error = TabletCache::GetTablet(table_, client_, request_.startrow(), &tablet_, false);
  if (error != 0) {
    TESK_TRACE(Client, Error,
               "Unable to get tablet entry for table %s, Unexpected error: %s(%lld).",
               PathOf(table_), ApiCommonErrorString(error), static_cast<long long>(error));
    ended_ = true;
    return error;
  }
  const TableAttrFlags flags = table_->info().Flags();
  if (streamFetch_) request_.set_flag11(true);
  if (flag14_) request_.set_flag14(true);
  if (flags.isStream) request_.set_tolvantable(true);
  const fs::RowConstraint &constraint = request_.constraint();
  TESK_TRACE(Client, Debug,
             "FetchData: tolvan %d has_mintimestamp %d hasTolvanTimeRange %dconstraint mints %ld "
             "mints %ld maxts %ld ",
             static_cast<int>(flags.isStream), static_cast<int>(constraint.has_minstamp()),
             static_cast<int>(tablet_.hasTimeRange), static_cast<long>(constraint.minstamp()),
             static_cast<long>(tablet_.minStamp), static_cast<long>(tablet_.maxStamp));
  if (flags.isStream && constraint.has_minstamp() && tablet_.hasTimeRange &&
      tablet_.maxStamp < constraint.minstamp() && !tablet_.endKey.empty()) {
    // The tablet holds nothing new enough for this scan.
    request_.set_startrow(tablet_.endKey);
    TESK_TRACE(Client, Debug, "FetchData: Skipping tablet %llu.%llu.%llu",
               static_cast<unsigned long long>(tablet_.fid.cid),
               static_cast<unsigned long long>(tablet_.fid.cinum),
               static_cast<unsigned long long>(tablet_.fid.uniq));
    return 1;
  }
  request_.set_schemaversion(table_->schemaVersion());
  request_.set_metaversion(table_->info().tabletRequestTag());
  if (table_->IsIndexTable()) request_.set_indexversion(fs::SIndexInfo::v6dot1);
  if (async) state->appliedNextRow = ApplyNextRow() || state->appliedNextRow;
  TESK_TRACE(Client, Debug, "Scanner FetchData: Sending ScanRPC for table %s with bufferSize %d ",
             PathOf(table_), static_cast<int>(state->buffer->size));
  return 0;
}

Scanner::Reply Scanner::HandleReply(FetchState *state, int result, const ScanFetchHooks &hooks) {
  state->buffer->memory = state->buffer->size;
  TESK_TRACE(Client, Debug, "Scanner FetchData: Received ScanRPC for table %s with bufferSize %d ",
             PathOf(table_), static_cast<int>(state->buffer->size));
  const PlainFid &fid = tablet_.fid;
  switch (result) {
    case 0:
      return FileRows(state, hooks);
    case kTableKeyOutOfRange:
      TabletCache::RemoveTablet(table_, tablet_);
      TESK_TRACE(Client, Debug, "Scanner FetchData: ERANGE during scan for table %s, trying again",
                 PathOf(table_));
      return Reply::kRetryAfterPause;
    case kTableStale: {
      TabletCache::RemoveTablet(table_, tablet_);
      TabletEntry fresh;
      if (TabletCache::GetTablet(table_, client_, request_.startrow(), &fresh, false) == 0 &&
          !(fresh.fid == fid)) {
        TESK_TRACE(Client, Debug,
                   "Scanner FetchData: Got ESTALE during scan for table %s, trying again after "
                   "refreshing tablet-map",
                   PathOf(table_));
        return Reply::kRetryNow;
      }
      break;
    }
    case kTableInvalid:
      if (!table_->info().Flags().isJson) {
        TESK_TRACE(Client, Error,
                   "Invalid Scan Request for table %s. Terminating Scan on tablet %llu.%llu.%llu",
                   PathOf(table_), static_cast<unsigned long long>(fid.cid),
                   static_cast<unsigned long long>(fid.cinum),
                   static_cast<unsigned long long>(fid.uniq));
      }
      ended_ = true;
      state->error = -kTableInvalid;
      return Reply::kFinish;
    case kRowTooBig:
      ended_ = true;
      state->error = -result;
      return Reply::kFinish;
    case kBulkLoadError:
      TESK_TRACE(Client, Error,
                 "Scanner initialization failed since bulkload attribute is set on the table");
      ended_ = true;
      state->error = -kBulkLoadError;
      return Reply::kFinish;
    default:
      break;
  }
  TESK_TRACE(Client, Error,
             "Failed scanner initialization for table %s, Unexpected error: %s(%lld) for fid "
             "%llu.%llu.%llu",
             PathOf(table_), ApiCommonErrorString(result), static_cast<long long>(result),
             static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
             static_cast<unsigned long long>(fid.uniq));
  ended_ = true;
  state->error = result == kDenied ? -kDenied : result;
  return Reply::kFinish;
}

Scanner::Reply Scanner::FileRows(FetchState *state, const ScanFetchHooks &hooks) {
  if (response_.has_filter()) filter_ = response_.filter();
  CountReply(response_);
  TESK_TRACE(Client, Debug, "Scanner FetchData: Scan of table %s received %lld rows memoryadded %d",
             PathOf(table_), static_cast<long long>(response_.rows_size()),
             static_cast<int>(state->buffer->size));
  const bool gotRows = response_.rows_size() > 0;
  if (gotRows) {
    emptyFetches = 0;
    expectedSize = static_cast<int32_t>(state->buffer->size);
  } else {
    ++emptyFetches;
    expectedSize = 0;
  }
  const std::string startBefore = request_.startrow();
  const bool applied = ApplyNextRow();
  state->appliedNextRow = state->appliedNextRow || applied;
  if (!applied) {
    if (response_.has_nextrow()) {
      request_.set_startrow(response_.nextrow());
    } else {
      TESK_TRACE(Client, Debug, "Scanner FetchData: Finished scanning for table %s",
                 PathOf(table_));
      ended_ = true;
    }
  }
  if (!gotRows && !ended_) {
    // An empty reply must move the scan on, or the scan would never end.
    if (!applied && CompareKeys(request_.startrow(), startBefore) <= 0) {
      TESK_TRACE(Client, Error,
                 "Invalid Scan Request for table %s. Terminating Scan on tablet %llu.%llu.%llu",
                 PathOf(table_), static_cast<unsigned long long>(tablet_.fid.cid),
                 static_cast<unsigned long long>(tablet_.fid.cinum),
                 static_cast<unsigned long long>(tablet_.fid.uniq));
      ended_ = true;
      state->error = -kTableInvalid;
      return Reply::kFinish;
    }
    TESK_TRACE(Client, Debug,
               "Scanner FetchData: No data returned from current tablet during scan for table "
               "%s, moving to next one.",
               PathOf(table_));
    return Reply::kRetryNow;
  }
  if (const int error = BuildRowIndex(state->buffer, hooks)) {
    ended_ = true;
    state->error = error;
    return Reply::kFinish;
  }
  if (ended_ && hooks.nextKey != nullptr && !state->appliedNextRow) {
    TESK_TRACE(Client, Debug,
               "FetchData: scan finished for table, changing startkey to one after last "
               "received key.");
    ContinueAfterLastRow(state->buffer, hooks);
    ended_ = false;
  }
  if (hooks.memoryAdded != nullptr)
    *hooks.memoryAdded = static_cast<int32_t>(state->buffer->memory);
  Enqueue(state->buffer);
  state->buffer = nullptr;
  if (response_.schemachanged()) table_->info().UpdateSchema(client_);
  if (state->startMs != 0) {
    const int64_t took = NowMs() - state->startMs;
    if (took >= Settings().slowOpsThresholdMs.load()) {
      TESK_TRACE(Client, Error, "Scanner FetchData for table %s tablet %llu.%llu.%llu took %lld ms",
                 PathOf(table_), static_cast<unsigned long long>(tablet_.fid.cid),
                 static_cast<unsigned long long>(tablet_.fid.cinum),
                 static_cast<unsigned long long>(tablet_.fid.uniq), static_cast<long long>(took));
    }
  }
  state->error = 0;
  return Reply::kFinish;
}

void Scanner::ContinueAfterLastRow(const ScanBuffer *buffer, const ScanFetchHooks &hooks) {
  if (buffer->rows.empty()) return;
  const ScannedRow &last = buffer->rows.back();
  uint8_t *key = nullptr;
  uint64_t length = 0;
  if (hooks.nextKey(last.buffer, last.keyLength, &key, &length) != 0 || key == nullptr) return;
  request_.set_startrow(std::string(reinterpret_cast<const char *>(key), length));
  char shown[129];
  EscapeBytesForLog(key, length, shown, sizeof shown);
  TESK_TRACE(Client, Debug, "StartKey:[%s]", shown);
  delete[] key;
}

int Scanner::BuildRowIndex(ScanBuffer *buffer, const ScanFetchHooks &hooks) {
  if (const int error = IndexScanRows(response_, buffer)) return error;
  return DecodeFetchedRows(buffer, hooks);
}

int Scanner::DecodeFetchedRows(ScanBuffer *buffer, const ScanFetchHooks &hooks) const {
  if (hooks.decoder != nullptr) {
    for (ScannedRow &row : buffer->rows) {
      row.decodeStatus = hooks.decoder(table_, buffer->arena, &row, hooks.decoderArg);
    }
  }
  if (decompress_ && table_->info().Flags().isStream) {
    if (const int error = DecompressScanRows(buffer)) return error;
  }
  buffer->memory += buffer->arena->blocks_mem_size();
  return 0;
}

void Scanner::FinishFetch(FetchState *state, const ScanFetchHooks &hooks, bool admitted) {
  // A fetch turned away leaves the error of the one that ended the scan.
  if (admitted) lastError_ = state->error;
  if (hooks.needsRefill != nullptr) *hooks.needsRefill = NeedsRefill();
  delete state->buffer;
  state->buffer = nullptr;
  {
    std::lock_guard<std::mutex> lock(stepMutex_);
    fetchInProgress_ = false;
  }
  TESK_TRACE(Client, Debug, " -- Exit Scanner FetchData -- table %s, err %lld needsRefill %d",
             PathOf(table_), static_cast<long long>(state->error),
             static_cast<int>(NeedsRefill()));
}

void Scanner::FetchDataInternal(const ScanFetchHooks &hooks) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hooks.memoryAdded != nullptr) *hooks.memoryAdded = 0;
  FetchState state;
  if (!AdmitFetch(false)) return FinishFetch(&state, hooks, false);
  BeginFetch(&state, false);
  for (;;) {
    if (flushBeforeFetch_) {
      TESK_TRACE(Client, Debug, "Scanner FetchData: Flush before fetch for table %s",
                 PathOf(table_));
      table_->puts()->FlushPutBuffers(client_);
      flushBeforeFetch_ = false;
    }
    const int found = FindTablet(&state, false);
    if (found == 1) continue;
    if (found != 0) {
      state.error = found;
      break;
    }
    response_.Clear();
    const int result =
        DBScanRPC(client_, table_, tablet_.fid, &request_, &response_, &tabletServers,
                  &tabletServerCount, &state.buffer->data, &state.buffer->capacity,
                  &state.buffer->size);
    const Reply next = HandleReply(&state, result, hooks);
    if (next == Reply::kFinish) break;
    if (next == Reply::kRetryAfterPause) {
      LeasedSleepNanos(state.pauseMicros * 1000);
      state.pauseMicros = std::min(state.pauseMicros + kPauseStepMicros, kMaxPauseMicros);
    }
  }
  FinishFetch(&state, hooks, true);
}

ScanBuffer *Scanner::TakeFetchedReply(const fs::ScanResponse &response, char **data,
                                      uint64_t *size, const ScanFetchHooks &hooks) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = response;
  CountReply(response_);
  TESK_TRACE(Client, Debug,
             "UpdateScanAheadBuffer: Scan of table %s received %lld rows %llu numRowsProcessed",
             PathOf(table_), static_cast<long long>(response_.rows_size()),
             static_cast<unsigned long long>(response_.num6()));
  const bool applied = ApplyNextRow();
  if (!applied && response_.has_nextrow()) request_.set_startrow(response_.nextrow());
  if (response_.rows_size() == 0) {
    TESK_TRACE(Client, Debug, "UpdateScanAheadBuffer: %d rows fetched, ignore updating buffer.", 0);
    ++emptyFetches;
    expectedSize = 0;
    return nullptr;
  }
  emptyFetches = 0;
  expectedSize = static_cast<int32_t>(*size);
  auto *buffer = new ScanBuffer();
  buffer->data = *data;
  buffer->capacity = *size;
  buffer->size = *size;
  buffer->memory = *size;
  *data = nullptr;
  *size = 0;
  if (IndexScanRows(response_, buffer) != 0) {
    delete buffer;
    lastError_ = kTableInvalid;
    return nullptr;
  }
  if (!applied && !response_.has_nextrow() && hooks.nextKey != nullptr) {
    TESK_TRACE(Client, Debug,
               "UpdateScanAheadBuffer: no nextkey, change startkey for next scan to one "
               "after last received key.");
    ContinueAfterLastRow(buffer, hooks);
  }
  return buffer;
}

void Scanner::QueueFetchedBuffer(ScanBuffer *buffer, int decodeError,
                                 const ScanFetchHooks &hooks) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hooks.memoryAdded != nullptr) *hooks.memoryAdded = 0;
  if (buffer != nullptr && decodeError != 0) {
    delete buffer;
    lastError_ = kTableInvalid;
  } else if (buffer != nullptr) {
    if (hooks.memoryAdded != nullptr) *hooks.memoryAdded = static_cast<int32_t>(buffer->memory);
    Enqueue(buffer);
  }
  if (hooks.needsRefill != nullptr) *hooks.needsRefill = NeedsRefill();
}

void Scanner::UpdateScanAheadBuffer(const fs::ScanResponse &response, char **data, uint64_t *size,
                                    const ScanFetchHooks &hooks) {
  ScanBuffer *buffer = TakeFetchedReply(response, data, size, hooks);
  QueueFetchedBuffer(buffer, buffer != nullptr ? DecodeFetchedRows(buffer, hooks) : 0, hooks);
}

}  // namespace tesk
