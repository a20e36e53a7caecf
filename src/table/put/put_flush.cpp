// Sending one put buffer: its rows encoded into one put request to its
// tablet; rows the server could not take now (busy, container elsewhere,
// tablet moved or split) are resent in runs of consecutive rows until every
// row is written or one fails for good. Then
// every row's completion hears the outcome, the feed's next buffer may go
// and the buffer's waiters are woken.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "fs/cache/id_name_tables.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/check.h"
#include "platform/client_thread_pools.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/api_common_rows.h"
#include "table/put/put_controller.h"
#include "table/put/put_encode.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr int kBulkLoad = kOwnerDead;
constexpr int kPermission = EACCES;
constexpr int kContainerElsewhere = kNoDevice;
constexpr int64_t kFirstBackoffMicros = 100000;
constexpr int64_t kMaxBackoffMicros = 1000000;

#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

// One put request on its way to one tablet: rows [startRow, endRow) of the
// buffer's sorted rows, bytes [startOff, endOff) of its pages.
struct PutOp {
  int startRow = 0;
  int endRow = 0;
  uint64_t startOff = 0;
  uint64_t endOff = 0;
  TabletEntry tablet;
  fs::PutRequest request;
  fs::PutResponse response;
};

bool Retried(int status) { return status == kTableAgain || status == kContainerElsewhere; }

std::string_view KeyOf(ApiCommonPut *put) {
  const KeyBytes *key = put->GetKey();
  if (key == nullptr || key->data == nullptr) return {};
  return std::string_view(reinterpret_cast<const char *>(key->data), key->length);
}

int64_t NowNanos() { return LeasedMonotonicNanos(); }

// The buffer's user for the flush's requests: made the thread's user when
// the client may act for others, put back at the end.
class FlushIdentity {
 public:
  FlushIdentity(FennClient *client, const fs::CredentialsMsg &creds) {
    if (!client->ImpersonationAllowed()) return;
    saved_ = SaveThreadLocalUserInfo(creds.uid());
    switched_ = true;
    const std::string &bytes = creds.credbytes();
    const std::vector<uint32_t> gids(creds.gids().begin(), creds.gids().end());
    SetThreadLocalUserInfo(creds.uid(), gids.data(), static_cast<int>(gids.size()), -1,
                           creds.has_credbytes() ? bytes.data() : nullptr,
                           creds.has_credbytes() ? static_cast<int>(bytes.size()) : 0, 0);
  }
  ~FlushIdentity() {
    if (switched_) RestoreThreadLocalUserInfo(std::move(saved_));
  }

 private:
  std::unique_ptr<ThreadUserInfo> saved_;
  bool switched_ = false;
};

class PutFlush {
 public:
  PutFlush(DbClntPutBuffer *buffer, FennClient *client)
      : buffer_(buffer), client_(client), table_(buffer->puts->table()) {}

  int Run();
  void Complete(int result);

 private:
  int SendAll();
  int SendOp(PutOp *op);
  // Finds the tablet of `row`'s key anew into `tablet`.
  int Relookup(int row, TabletEntry *tablet);
  // Sleeps the back-off and grows it.
  void Backoff(int64_t *micros);
  // Resends the rows of `op` that were not written, in runs.
  int Split(PutOp *op, int64_t *backoff);
  int RowFailed(const PutOp &op, int index, int status);
  void KeepIndexResponses(const PutOp &op);
  void OpDone(const PutOp &op);
  const char *name() const { return table_->pathText(); }

  DbClntPutBuffer *buffer_;
  FennClient *client_;
  TableHandle *table_;
  fs::PutRequest first_;
  std::deque<std::unique_ptr<PutOp>> ops_;
  std::vector<std::unique_ptr<fs::OSTRAPutResponse>> indexResponses_;
  bool refreshSchema_ = false;
  bool tookEarlierError_ = false;
};

void PutFlush::Backoff(int64_t *micros) {
  LeasedSleepNanos(*micros * 1000);
  *micros = std::min(*micros + kFirstBackoffMicros, kMaxBackoffMicros);
}

int PutFlush::Relookup(int row, TabletEntry *tablet) {
  return TabletCache::GetTablet(table_, client_, KeyOf(buffer_->rows[row]), tablet, false);
}

void PutFlush::KeepIndexResponses(const PutOp &op) {
  if (indexResponses_.empty()) return;
  for (int i = 0; i < op.response.rowstatus_size(); ++i) {
    const int row = op.startRow + i;
    if (op.response.rowstatus(i) != 0 || i >= op.response.ostraresponses_size()) continue;
    if (!buffer_->rows[row]->WantsIndexResponse()) continue;
    const fs::OSTRAPutResponse &entry = op.response.ostraresponses(i);
    if (!entry.has_versionid()) continue;
    TESK_TRACE(DB, Debug, "OSTRAPut GenVersionId splitop index:%d real index:%d versionId%s", i,
               row, entry.versionid().c_str());
    indexResponses_[row] = std::make_unique<fs::OSTRAPutResponse>(entry);
  }
}

int PutFlush::Run() {
  if (buffer_->permissionError != 0) return buffer_->permissionError;
  const bool isJson = table_->info().Flags().isJson;
  TESK_TRACE(Client, Debug,
             "FlushPut: table %s, bytesUsed_ = %llu, nsiov_ = %llu json = %lld in = %p", name(),
             (unsigned long long)buffer_->bytesUsed,
             (unsigned long long)PutPages::PageSizeFor(buffer_->bytesUsed), (long long)isJson,
             static_cast<void *>(buffer_->client));
  int result = PreparePutRequest(buffer_, &first_, isJson);
  if (result != 0) {
    TESK_TRACE(Client, Error, "Failed to prepare put request for table %s", name());
    return result;
  }
  result = table_->CheckBackgroundError();
  if (result != 0) {
    // The earlier flush's error ends this one; the check took it off the
    // table, which is not flagged again.
    tookEarlierError_ = true;
    return result;
  }
  auto op = std::make_unique<PutOp>();
  op->endRow = first_.rows_size();
  op->endOff = buffer_->pages.written();
  op->tablet = buffer_->tablet;
  op->request = first_;
  for (ApiCommonPut *put : buffer_->rows) {
    if (put->WantsIndexResponse()) {
      indexResponses_.resize(buffer_->rows.size());
      break;
    }
  }
  TESK_TRACE(
      Client, Debug,
      "FlushPut: Sending PutRPC: pbufptr=%p, bytescopied = %lld, currentiov = %lld, currentoff = %lld, rows = %lld fid = %llu.%llu.%llu",
      static_cast<void *>(buffer_), (long long)buffer_->pages.written(),
      (long long)buffer_->pages.pageCount(), 0LL, (long long)op->endRow, FID_OF(op->tablet.fid));
  ops_.push_back(std::move(op));
  return SendAll();
}

int PutFlush::SendAll() {
  while (!ops_.empty()) {
    PutOp *op = ops_.front().get();
    const int rc = SendOp(op);
    if (rc != 0) {
      buffer_->lastStatus.store(rc);
      return rc;
    }
    ops_.pop_front();
  }
  return 0;
}

void PutFlush::OpDone(const PutOp &op) {
  if (op.response.has_num7()) table_->RaiseLastUpdateTime(op.response.num7());
}

int PutFlush::RowFailed(const PutOp &op, int index, int status) {
  const PlainFid &tablet = op.tablet.fid;
  const long long row = op.startRow + index;
  int result = kTableInvalid;
  if (status == kTableInvalid) {
    TESK_TRACE(Client, Error,
               "Invalid Put request for table %s,  tablet %llu.%llu.%llu, Row = %lld.", name(),
               FID_OF(tablet), row);
  } else if (status == kPermission) {
    const std::string text = table_->info().FormatAccessError(
        GetUserName(op.request.creds().uid()).c_str(), kPermission,
        op.response.has_accessresp() ? &op.response.accessresp() : nullptr);
    TESK_TRACE(Client, Error, "%s for table %s, tablet %llu.%llu.%llu, Row = %lld", text, name(),
               FID_OF(tablet), row);
    result = kPermission;
  } else {
    TESK_TRACE(Client, Error,
               "Table %s, tablet %llu.%llu.%llu, unknown status %lld received for row #%lld",
               name(), FID_OF(tablet), (long long)status, row);
  }
  TESK_TRACE(Client, Error,
             "FlushPut: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld", name(),
             FID_OF(tablet), (long long)result);
  return result;
}

int PutFlush::SendOp(PutOp *op) {
  int64_t backoff = kFirstBackoffMicros;
  for (;;) {
    TESK_TRACE(
        Client, Debug, "FlushPut: Sending putrequest op = %p, tablet %llu.%llu.%llu, rows = %lld",
        static_cast<void *>(op), FID_OF(op->tablet.fid), (long long)(op->endRow - op->startRow));
    fs::PutRequest &request = op->request;
    *request.mutable_creds() = buffer_->creds;
    request.set_flag8(first_.flag8());
    request.set_schemaversion(table_->schemaVersion());
    op->response.Clear();
    const PlainFid sentTo = op->tablet.fid;
    const int err = DBPutRPC(client_, table_, sentTo, &request, &op->response,
                             buffer_->pages.Slice(op->startOff, op->endOff));
    if (op->response.schemachanged()) refreshSchema_ = true;
    if (err == kTableStale) {
      TabletCache::RemoveTablet(table_, op->tablet);
      if (const int rc = Relookup(op->startRow, &op->tablet)) return rc;
      if (op->tablet.fid != sentTo) {
        TESK_TRACE(
            Client, Debug,
            "FlushPut: Table %s, old tablet %llu.%llu.%llu, Retrying op again with updated tablet%llu.%llu.%llu",
            name(), FID_OF(sentTo), FID_OF(op->tablet.fid));
        continue;
      }
    } else if (err == kBulkLoad) {
      TESK_TRACE(Client, Error,
                 "Cannot perform put operation since the bulkload attribute is set on the table");
    }
    if (err != 0) {
      const std::string text = table_->info().FormatAccessError(
          GetUserName(request.creds().uid()).c_str(), err,
          op->response.has_accessresp() ? &op->response.accessresp() : nullptr);
      TESK_TRACE(
          Client, Error,
          "Error in PutRPC for table %s, error = %s, tablet %llu.%llu.%llu, periodicFlush = %lld",
          name(), text, FID_OF(sentTo), 1LL);
      return err;
    }
    const int rows = op->endRow - op->startRow;
    if (op->response.rowstatus_size() != rows) {
      TESK_TRACE(
          Client, Error,
          "Invalid put response for table %s, tablet %llu.%llu.%llu, rows  = %lld, acks = %lld",
          name(), FID_OF(sentTo), (long long)rows, (long long)op->response.rowstatus_size());
      return -EINVAL;
    }
    int written = 0, again = 0, moved = 0, last = 0;
    for (int i = 0; i < rows; ++i) {
      const int status = op->response.rowstatus(i);
      last = status;
      if (status == 0) {
        ++written;
      } else if (Retried(status)) {
        ++again;
      } else if (status == kTableKeyOutOfRange) {
        ++moved;
      } else {
        KeepIndexResponses(*op);
        return RowFailed(*op, i, status);
      }
    }
    KeepIndexResponses(*op);
    if (written == rows) {
      TESK_TRACE(Client, Debug, "FlushPut: Table %s, tablet %llu.%llu.%llu, SUCCESS rows = %lld",
                 name(), FID_OF(sentTo), (long long)rows);
      OpDone(*op);
      return 0;
    }
    // What holds this buffer back now (and, on a stream, its feed).
    buffer_->lastStatus.store(again > 0 ? kTableAgain : kTableKeyOutOfRange);
    if (again == rows) {
      TESK_TRACE(Client, Debug,
                 "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again backing off %lld",
                 name(), FID_OF(sentTo), (long long)backoff);
      Backoff(&backoff);
      continue;
    }
    if (moved == rows) {
      TESK_TRACE(
          Client, Debug,
          "FlushPut: Table %s, tablet %llu.%llu.%llu, Retrying op again with updated tablet for ERANGE",
          name(), FID_OF(sentTo));
      TabletCache::RemoveTablet(table_, op->tablet);
      Backoff(&backoff);
      if (const int rc = Relookup(op->startRow, &op->tablet)) return rc;
      continue;
    }
    TESK_TRACE(
        Client, Debug,
        "FlushPut: table %s, tablet %llu.%llu.%llu, ERANGE/ErrContainerNotOnNode /+ EAGAIN [success = %lld, retry = %lld, erange = %lld ] rows = %lld, rstatus = %lld",
        name(), FID_OF(sentTo), (long long)written, (long long)again, (long long)moved,
        (long long)rows, (long long)last);
    const int rc = Split(op, &backoff);
    if (rc == 0) OpDone(*op);
    return rc;
  }
}

int PutFlush::Split(PutOp *op, int64_t *backoff) {
  uint64_t offset = op->startOff;
  std::unique_ptr<PutOp> open;
  auto close = [&](int endRow, uint64_t endOff) {
    open->endRow = endRow;
    open->endOff = endOff;
    TESK_TRACE(
        Client, Debug,
        "FlushPut: Table %s, tablet %llu.%llu.%llu, splitop end: op=%p, endrow = %lld, endoff = %lld",
        name(), FID_OF(open->tablet.fid), static_cast<void *>(open.get()), (long long)endRow,
        (long long)endOff);
    ops_.push_back(std::move(open));
  };
  for (int i = 0; i < op->endRow - op->startRow; ++i) {
    const int row = op->startRow + i;
    const int status = op->response.rowstatus(i);
    const fs::CompressedRow &descriptor = op->request.rows(i);
    if (status == 0) {
      if (open) close(row, offset);
    } else {
      if (!open) {
        open = std::make_unique<PutOp>();
        open->startRow = row;
        open->startOff = offset;
        if (status == kTableKeyOutOfRange) {
          TabletCache::RemoveTablet(table_, op->tablet);
          Backoff(backoff);
          if (const int rc = Relookup(row, &open->tablet)) return rc;
        } else {
          open->tablet = op->tablet;
        }
        TESK_TRACE(
            Client, Debug,
            "splitop start for table %s, tablet %llu.%llu.%llu, op=%p, startrow = %lld, startoff = %lld, rstatus = %lld",
            name(), FID_OF(open->tablet.fid), static_cast<void *>(open.get()), (long long)row,
            (long long)offset, (long long)status);
      }
      *open->request.add_rows() = descriptor;
    }
    offset += descriptor.rowlen();
  }
  if (open) close(op->endRow, offset);
  return 0;
}

void PutFlush::Complete(int result) {
  if (result != 0 && !tookEarlierError_) {
    if (result == kTableStale) table_->ForgetPath();
    if (buffer_->hasOtherRows && !buffer_->hasPreEncodedRows) {
      TESK_TRACE(Client, Error, "Marking Flush-failed for table %s", name());
      table_->SetBackgroundError(result);
    }
  }
  const int64_t version = static_cast<int64_t>(table_->schemaVersion());
  ApiCommonPut *firstAsync = nullptr;
  ApiCommonPut *lastAsync = nullptr;
  int linked = 0;
  for (size_t i = 0; i < buffer_->rows.size(); ++i) {
    ApiCommonPut *put = buffer_->rows[i];
    if (put == nullptr) continue;
    const uint8_t kind = put->GetKind();
    if (!IsAsyncPutKind(kind) && !IsBufferedPutKind(kind)) continue;
    put->SetSchemaVersion(version);
    if (i < indexResponses_.size() && indexResponses_[i]) {
      put->ApplyIndexResponse(*indexResponses_[i], version);
    }
    put->SetNext(nullptr);
    if (lastAsync != nullptr) {
      lastAsync->SetNext(put);
    } else {
      firstAsync = put;
    }
    lastAsync = put;
    ++linked;
    // From its completion on, the put belongs to whoever receives it.
    if (!put->HasAsyncRow()) buffer_->rows[i] = nullptr;
  }
  if (firstAsync != nullptr) {
    TESK_TRACE(Client, Debug, "FlushPut: Table %s, Found %lld async rows issuing callbacks",
               name(), (long long)linked);
    // What the completions hand on to the high-priority pool goes as one.
    HighPriBatch batch;
    firstAsync->Complete(result);
  }
  for (ApiCommonPut *put : buffer_->rows) {
    if (put != nullptr) put->ReleaseIfDeferred();
  }
  if (buffer_->hasPreEncodedRows) {
    for (ApiCommonPut *put : buffer_->rows) {
      if (put != nullptr && put->HasAsyncRow()) put->CompleteAsyncRow(result);
    }
  }
  if (refreshSchema_) table_->info().UpdateSchema(client_);
  buffer_->flushError = result;
}

}  // namespace

int32_t DbClntPutBuffer::Flush(void **) {
  TESK_CHECK(!isFree);
  TablePuts *owner = puts;
  TESK_TRACE(
      Client, Debug,
      " -- Enter FlushPut -- table %s, pbufptr = %p, nsiov_ = %lld, pageSize = %lld, periodicFlush = %lld",
      owner->table()->pathText(), static_cast<void *>(this), (long long)pages.pageCount(),
      (long long)pages.pageSize(), 1LL);
  const int32_t slowMs = Settings().slowOpsThresholdMs.load();
  const int64_t start = NowNanos();
  int result;
  {
    FlushIdentity identity(client, creds);
    PutFlush flush(this, client);
    result = flush.Run();
    flush.Complete(result);
  }
  TESK_TRACE(Client, Debug,
             " -- Exit FlushPut -- table %s, pbufptr = %p, periodicFlush = %lld, err = %lld",
             owner->table()->pathText(), static_cast<void *>(this), 1LL, (long long)result);
  const int64_t tookMs = (NowNanos() - start) / 1'000'000;
  if (result == 0 && slowMs > 0 && tookMs >= slowMs) {
    const PlainFid &fid = tableFid;
    TESK_TRACE(Client, Error, "FlushPut for table %s with fid %llu.%llu.%llu took %lld ms",
               owner->table()->pathText(), FID_OF(fid), (long long)tookMs);
  }
  if (controller != nullptr) {
    TESK_TRACE(Client, Debug,
               "Done with flushwrite for putbuffer %p, return flush permission to controller",
               static_cast<void *>(this));
    controller->FlushDone(this);
    ReleaseController(this);
  }
  owner->MarkPutBufferClean(this);
  return result;
}

}  // namespace tesk
