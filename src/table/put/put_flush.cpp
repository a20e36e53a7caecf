// Sending one put buffer: its rows encoded into one put request to its
// tablet; rows the server could not take now (busy, container elsewhere,
// tablet moved or split) are resent in runs of consecutive rows until every
// row is written or one fails for good. Then every row's completion hears
// the outcome and the buffer's waiters are woken.
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "fs/client/fenn_client.h"
#include "platform/check.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "table/common/api_common_rows.h"
#include "table/put/put_encode.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_call.h"
#include "table/table_handle.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

constexpr int kBulkLoad = 130;
constexpr int kPermission = EACCES;
constexpr int kContainerElsewhere = 19;
constexpr int64_t kFirstBackoffMicros = 100000;
constexpr int64_t kMaxBackoffMicros = 1000000;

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
  void Backoff(int64_t *micros);
  // Resends the rows of `op` that were not written, in runs.
  int Split(PutOp *op, int64_t *backoff);
  void KeepIndexResponses(const PutOp &op);
  const char *name() const { return table_->pathText(); }

  DbClntPutBuffer *buffer_;
  FennClient *client_;
  TableHandle *table_;
  fs::PutRequest first_;
  std::deque<std::unique_ptr<PutOp>> ops_;
  std::vector<std::unique_ptr<fs::OSTRAPutResponse>> indexResponses_;
  bool refreshSchema_ = false;
};

void PutFlush::Backoff(int64_t *micros) {
  CurrentClock().SleepNanos(*micros * 1000);
  *micros = std::min(*micros + kFirstBackoffMicros, kMaxBackoffMicros);
}

int PutFlush::Relookup(int row, TabletEntry *tablet) {
  int rc = TabletCache::GetTablet(table_, client_, KeyOf(buffer_->rows[row]), tablet, false);
  return rc < 0 ? -rc : rc;
}

void PutFlush::KeepIndexResponses(const PutOp &op) {
  if (indexResponses_.empty()) return;
  for (int i = 0; i < op.response.rowstatus_size(); ++i) {
    const int row = op.startRow + i;
    if (op.response.rowstatus(i) != 0 || i >= op.response.ostraresponses_size()) continue;
    if (!buffer_->rows[row]->WantsIndexResponse()) continue;
    const fs::OSTRAPutResponse &entry = op.response.ostraresponses(i);
    if (!entry.has_versionid()) continue;
    indexResponses_[row] = std::make_unique<fs::OSTRAPutResponse>(entry);
  }
}

int PutFlush::Run() {
  int result = PreparePutRequest(buffer_, &first_, false);
  if (result != 0) {
    TESK_TRACE(Client, Error, "Failed to prepare put request for table %s", name());
    return result;
  }
  result = table_->CheckBackgroundError();
  if (result != 0) return result;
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
  ops_.push_back(std::move(op));
  return SendAll();
}

int PutFlush::SendAll() {
  while (!ops_.empty()) {
    PutOp *op = ops_.front().get();
    const int rc = SendOp(op);
    if (rc != 0) return rc;
    ops_.pop_front();
  }
  return 0;
}

int PutFlush::SendOp(PutOp *op) {
  int64_t backoff = kFirstBackoffMicros;
  for (;;) {
    fs::PutRequest &request = op->request;
    *request.mutable_creds() = buffer_->creds;
    request.set_flag8(first_.flag8());
    request.set_schemaversion(table_->schemaVersion());
    op->response.Clear();
    const PlainFid sentTo = op->tablet.fid;
    int err = DBPutRPC(client_, table_, sentTo, &request, &op->response,
                       buffer_->pages.Slice(op->startOff, op->endOff));
    if (err < 0) err = -err;
    if (op->response.schemachanged()) refreshSchema_ = true;
    if (err == kTableStale) {
      TabletCache::RemoveTablet(table_, op->tablet);
      if (const int rc = Relookup(op->startRow, &op->tablet)) return rc;
      if (op->tablet.fid == sentTo) return kTableStale;
      continue;
    }
    if (err == kBulkLoad) {
      TESK_TRACE(Client, Error,
                 "Cannot perform put operation since the bulkload attribute is set on the table");
      return err;
    }
    if (err != 0) {
      TESK_TRACE(Client, Error,
                 "Error in PutRPC for table %s, error = %d, tablet %llu.%llu.%llu, periodicFlush = %lld",
                 name(), err, (unsigned long long)sentTo.cid, (unsigned long long)sentTo.cinum,
                 (unsigned long long)sentTo.uniq, 1LL);
      return err;
    }
    const int rows = op->endRow - op->startRow;
    if (op->response.rowstatus_size() != rows) {
      TESK_TRACE(Client, Error,
                 "Invalid put response for table %s, tablet %llu.%llu.%llu, rows  = %lld, acks = %lld",
                 name(), (unsigned long long)sentTo.cid, (unsigned long long)sentTo.cinum,
                 (unsigned long long)sentTo.uniq, (long long)rows,
                 (long long)op->response.rowstatus_size());
      return -EINVAL;
    }
    int written = 0, again = 0, moved = 0;
    for (int i = 0; i < rows; ++i) {
      const int status = op->response.rowstatus(i);
      if (status == 0) {
        ++written;
      } else if (Retried(status)) {
        ++again;
      } else if (status == kTableKeyOutOfRange) {
        ++moved;
      } else {
        const int fatal = status == kPermission ? kPermission : kTableInvalid;
        TESK_TRACE(Client, Error,
                   "FlushPut: FATAL error for table %s, tablet %llu.%llu.%llu, error = %lld", name(),
                   (unsigned long long)sentTo.cid, (unsigned long long)sentTo.cinum,
                   (unsigned long long)sentTo.uniq, (long long)status);
        KeepIndexResponses(*op);
        return fatal;
      }
    }
    KeepIndexResponses(*op);
    if (written == rows) return 0;
    if (again == rows) {
      Backoff(&backoff);
      continue;
    }
    if (moved == rows) {
      TabletCache::RemoveTablet(table_, op->tablet);
      Backoff(&backoff);
      if (const int rc = Relookup(op->startRow, &op->tablet)) return rc;
      continue;
    }
    return Split(op, &backoff);
  }
}

int PutFlush::Split(PutOp *op, int64_t *backoff) {
  uint64_t offset = op->startOff;
  std::unique_ptr<PutOp> open;
  auto close = [&](int endRow, uint64_t endOff) {
    open->endRow = endRow;
    open->endOff = endOff;
    ops_.push_back(std::move(open));
  };
  bool removed = false;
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
          if (!removed) TabletCache::RemoveTablet(table_, op->tablet);
          removed = true;
          Backoff(backoff);
          if (const int rc = Relookup(row, &open->tablet)) return rc;
        } else {
          open->tablet = op->tablet;
        }
      }
      *open->request.add_rows() = descriptor;
    }
    offset += descriptor.rowlen();
  }
  if (open) close(op->endRow, offset);
  return 0;
}

void PutFlush::Complete(int result) {
  if (result != 0 && buffer_->hasOtherRows && !buffer_->hasPreEncodedRows) {
    TESK_TRACE(Client, Error, "Marking Flush-failed for table %s", name());
    table_->SetBackgroundError(result);
  }
  const int64_t version = static_cast<int64_t>(table_->schemaVersion());
  ApiCommonPut *firstAsync = nullptr;
  ApiCommonPut *lastAsync = nullptr;
  for (size_t i = 0; i < buffer_->rows.size(); ++i) {
    ApiCommonPut *put = buffer_->rows[i];
    if (put == nullptr) continue;
    const uint8_t kind = put->GetKind();
    if (put->HasAsyncRow()) {
      put->CompleteAsyncRow(result);
      continue;
    }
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
    // From its completion on, the put belongs to whoever receives it.
    buffer_->rows[i] = nullptr;
  }
  if (firstAsync != nullptr) firstAsync->Complete(result);
  if (refreshSchema_) {
    fs::GetTableSchemaResponse schema;
    if (GetTableAttr(client_, table_->fid(), 0, false, &schema) == 0) {
      table_->SetSchemaVersion(schema.num2());
    }
  }
  buffer_->flushError = result;
}

}  // namespace

int32_t DbClntPutBuffer::Flush() {
  TESK_CHECK(!isFree);
  TablePuts *owner = puts;
  TESK_TRACE(Client, Debug,
             " -- Enter FlushPut -- table %s, pbufptr = %p, nsiov_ = %lld, pageSize = %lld, periodicFlush = %lld",
             owner->table()->pathText(), static_cast<void *>(this), (long long)pages.pageCount(),
             (long long)pages.pageSize(), 1LL);
  PutFlush flush(this, client);
  const int result = flush.Run();
  flush.Complete(result);
  TESK_TRACE(Client, Debug, " -- Exit FlushPut -- table %s, pbufptr = %p, periodicFlush = %lld, err = %lld",
             owner->table()->pathText(), static_cast<void *>(this), 1LL, (long long)result);
  owner->MarkPutBufferClean(this);
  return result;
}

}  // namespace tesk
