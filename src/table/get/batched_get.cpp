// Gets in batches of at most 100 consecutive rows of one tablet. The
// calling thread runs one batch, the writer/flusher threads the others;
// rows the server could not serve in their batch (tablet split, container
// moved, reply too large) go again in follow-up batches.
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbserver.pb.h"
#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/arena.h"
#include "platform/client_counters.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/result_arenas.h"
#include "table/get/api_common_get.h"
#include "table/get/slow_op_timer.h"
#include "table/key_log_text.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"
#include "table/tablet_cache.h"

namespace tesk {

namespace {

// The server's row and call statuses reuse the platform's error numbers; these names give the
// meaning they have for a get. kRetryJson is not compared with a status: RowError produces it for
// the caller.
constexpr int kNoSuchRow = kNoEntry;
constexpr int kContainerMoved = kNoDevice;
constexpr int kRowTooBig = kFileTooBig;
constexpr int kRetryJson = kAgain;
constexpr int kBulkLoad = kOwnerDead;
constexpr int kFlusherThreads = 8;

std::atomic<int64_t> g_liveBatches{0};

// Expands to three arguments for a "%llu.%llu.%llu" format, so `f` is evaluated three times and
// should have no side effects.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

struct GetBatchState;

// One request to one tablet with its reply. Request row i, reply row i and positions[i] belong
// together: with positions {4, 5, 9}, reply row 2 answers gets[9]. The state owns the batch until
// apiCommonGet returns, because decoding reads the reply after the thread that ran it has moved
// on.
struct BatchedGetOp {
  BatchedGetOp() { g_liveBatches.fetch_add(1); }
  ~BatchedGetOp() { g_liveBatches.fetch_sub(1); }
  std::vector<int32_t> positions;
  fs::GetRequest request;
  fs::GetResponse response;
  TabletEntry tablet;
  iovec replyData{nullptr, 0};
  std::vector<uint64_t> rowStarts;  // each reply row's offset in the data
  GetBatchState *state = nullptr;
  Arena *arena = nullptr;
};

// Shared by the threads of one apiCommonGet call and kept on that call's stack, so the call may
// not return before outstanding is 0. The mutex guards outstanding and the batch list. The answer
// vectors need no lock: a position sits in one unfinished batch at a time, and they are read after
// the final wait.
struct GetBatchState {
  GetBatchState(TableHandle *t, FennClient *c, size_t rows)
      : table(t), client(c), answerBatch(rows, nullptr), answerIndex(rows, -1) {}
  TableHandle *table;
  FennClient *client;
  std::mutex mutex;
  std::condition_variable cond;
  // Counts RunBatchedGet calls still to finish, not requests: follow-up batches run inside the
  // call that made them and add nothing here.
  int outstanding = 0;
  std::atomic<bool> schemaChanged{false};
  std::atomic<int> error{0};
  std::vector<std::unique_ptr<BatchedGetOp>> batches;
  ArenaChain arenas{ArenaChain::Kind::kGet};
  // The answer of each get: its batch and its row in the batch's reply.
  std::vector<BatchedGetOp *> answerBatch;
  // -1 marks a get without an answer; otherwise the row index inside the batch named by
  // answerBatch.
  std::vector<int32_t> answerIndex;
};

// A batch of the state (its own arena, the credentials given or the
// calling thread's). Its tablet is left to the caller.
BatchedGetOp *NewBatch(GetBatchState *state, bool getOption, const fs::CredentialsMsg *creds) {
  auto batch = std::make_unique<BatchedGetOp>();
  batch->state = state;
  // A batch has an arena of its own, so threads receiving replies side by side do not allocate
  // from the same one; the chain in the state keeps them together for the end.
  batch->arena = getNewArena(&state->arenas);
  if (creds != nullptr) {
    *batch->request.mutable_creds() = *creds;
  } else {
    // Taken for batches made by apiCommonGet itself. A follow-up batch may be made on a flusher
    // thread, so it gets a copy of the failed batch's credentials instead of whatever that thread
    // would supply.
    state->client->AddCredentials(batch->request.mutable_creds(), nullptr, nullptr, nullptr);
  }
  if (getOption) batch->request.set_flag5(true);
  BatchedGetOp *made = batch.get();
  // Needed because running batches add follow-ups while the calling thread is still cutting the
  // list. The raw pointer outlives a growing vector, as the vector moves the unique_ptr and not
  // the batch.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->batches.push_back(std::move(batch));
  return made;
}

void RunBatchedGet(BatchedGetOp *batch);

// Adapter between the queue's callback form and RunBatchedGet; the first and last arguments are
// not used.
void RunQueued(void *, void *batch, int32_t) { RunBatchedGet(static_cast<BatchedGetOp *>(batch)); }

void HandOut(BatchedGetOp *batch) {
  {
    // Counted before it is queued. The other way round, a fast worker could lower the count before
    // it was raised, and the final wait could miss this batch.
    std::lock_guard<std::mutex> lock(batch->state->mutex);
    ++batch->state->outstanding;
  }
  FlushQueue &queue = FlushQueue::Instance();
  queue.StartFlusherThreadsOnce(kFlusherThreads);
  // The request handle is let go at once, since completion is tracked through outstanding.
  queue.SubmitAsyncRequest(RunQueued, batch)->Release();
}

// The last error stored wins. Any non-zero value also stops the other batches: SendBatch looks at
// it before each send.
void SetError(GetBatchState *state, int error) { state->error.store(error); }

// Copies request row `row` of `from` into `to`: its key, constraint and
// filter (the empty message for a row without one).
void AddRow(const BatchedGetOp &from, int row, int32_t position, BatchedGetOp *to) {
  const fs::GetRequest_Row &source = from.request.rows(row);
  fs::GetRequest_Row *copy = to->request.add_rows();
  copy->set_key(source.key());
  *copy->mutable_constraint() = source.constraint();
  *copy->mutable_filter() = source.filter();
  // Pushed together with the row, which keeps positions parallel to the request rows.
  to->positions.push_back(position);
}

// Re-sends a batch after 116: false (the state then holds the error) when
// the tablet cannot be refreshed or did not change.
bool RefreshAfterStale(BatchedGetOp *v) {
  GetBatchState *state = v->state;
  TableHandle *table = state->table;
  // Copied first, because the lookup below overwrites v->tablet and the comparison needs the old
  // fid.
  const PlainFid sentTo = v->tablet.fid;
  // The cached entry goes before the lookup, which could otherwise hand back the same stale
  // tablet.
  TabletCache::RemoveTablet(table, v->tablet);
  // Looks up the first row's key alone. If the tablet was split, later rows may lie outside the
  // new one; the server answers those as out of range and Defer moves them to another batch.
  const int lookup =
      TabletCache::GetTablet(table, state->client, v->request.rows(0).key(), &v->tablet, false);
  if (lookup != 0) {
    TESK_TRACE(
        ApiCommon, Error,
        "DBGetRPC for table %s received rpc with ESTALE error, refresh with GetTabletEntry failed",
        table->pathText());
    SetError(state, lookup);
    return false;
  }
  // The same fid again means that a resend would meet the same error, so giving up here keeps
  // SendBatch from looping forever.
  if (v->tablet.fid == sentTo) {
    TESK_TRACE(ApiCommon, Error, "Error in DBGetRPC for table %s, error: %s(%lld)",
               table->pathText(), ApiCommonErrorString(kTableStale), (long long)kTableStale);
    SetError(state, kTableStale);
    return false;
  }
  TESK_TRACE(ApiCommon, Debug,
             "Got ESTALE during Get for table %s, trying again after refreshing tablet-map",
             table->pathText());
  return true;
}

// Sends `v` until it has an answer: 0, or -1 when the state now holds an
// error.
int SendBatch(BatchedGetOp *v) {
  GetBatchState *state = v->state;
  TableHandle *table = state->table;
  for (;;) {
    // Checked before every send, so that once one batch has failed the others spend no further
    // requests on a get that will return an error anyway.
    if (state->error.load() != 0) {
      const int error = state->error.load();
      TESK_TRACE(ApiCommon, Error, "Some BatchedGetOp thread hit an error: %s(%lld)",
                 ApiCommonErrorString(error), (long long)error);
      return -1;
    }
    // Set anew on each try, as the table's schema version may have changed since the last one.
    v->request.set_num2(table->schemaVersion());
    TESK_TRACE(ApiCommon, Debug, "DBGetRPC for table %s, send rpc with (%lld) keys",
               table->pathText(), (long long)v->request.rows_size());
    // Leftovers of an earlier try must not be taken for this reply.
    v->response.Clear();
    v->replyData = iovec{nullptr, 0};
    const int err =
        DBGetRPC(state->client, table, v->tablet.fid, &v->request, &v->response, &v->replyData,
                 v->arena);
    // Noted before the error is looked at, so the hint counts even when the call failed.
    // apiCommonGet refreshes the schema once, after all batches are done.
    if (v->response.schemachanged()) state->schemaChanged.store(true);
    if (err == kTableStale) {
      if (!RefreshAfterStale(v)) return -1;
      continue;
    }
    // Adds a clearer log line and nothing more; the general error branch below still ends the
    // batch.
    if (err == kBulkLoad) {
      TESK_TRACE(ApiCommon, Error,
                 "Cannot perform get operation since the bulkload attribute is set on the table");
    }
    if (err != 0) {
      TESK_TRACE(ApiCommon, Error, "Error in DBGetRPC for table %s, error: %s(%lld)",
                 table->pathText(), ApiCommonErrorString(err), (long long)err);
      SetError(state, err);
      return -1;
    }
    return 0;
  }
}

// The reply rows of `v` are sane: their number and not all too big.
bool CheckReply(BatchedGetOp *v) {
  GetBatchState *state = v->state;
  const int m = v->response.rows_size();
  // Rows are matched to replies by index alone, so a differing count makes the whole reply
  // unusable.
  if (m != v->request.rows_size()) {
    TESK_TRACE(
        ApiCommon, Error,
        "Invalid response size from server for table %s. Requested %lld rows, but received %lld responses",
        state->table->pathText(), (long long)v->request.rows_size(), (long long)m);
    SetError(state, -kInvalid);
    return false;
  }
  GetClientCounters().getRowsReceived.fetch_add(m);
  int large = 0;
  for (const fs::GetResponse_Row &row : v->response.rows()) large += row.status() == kRowTooBig;
  // At least one row must have fitted, or a follow-up batch would ask for the same rows again
  // without end. With 2 of 3 rows too big, those 2 go again; a single row that is too big fails at
  // once, since 1 == 1.
  if (m > 0 && large == m) {
    TESK_TRACE(ApiCommon, Error,
               "Row too big to fit in single request for table %s. Requested rows %lld",
               state->table->pathText(), (long long)m);
    SetError(state, -kRowTooBig);
    return false;
  }
  TESK_TRACE(ApiCommon, Debug, "Got rows  = %lld large rows = %lld", (long long)m,
             (long long)large);
  // The values of all rows lie one after another in the reply data, so a row starts where the
  // lengths before it add up to. Rows with value lengths 10 + 5, none, and 7 start at 0, 15 and
  // 15.
  uint64_t offset = 0;
  v->rowStarts.clear();
  for (const fs::GetResponse_Row &row : v->response.rows()) {
    v->rowStarts.push_back(offset);
    for (const fs::FamilyValueIndex &index : row.familyindexes()) offset += index.valuelen();
  }
  return true;
}

// A row answered 19, 27 or 34 joins the follow-up batch `*u` (a new one
// when it does not lie in u's tablet; the old one is queued). False when
// the row's tablet cannot be found (the state then holds the error).
bool Defer(BatchedGetOp *v, int row, int status, BatchedGetOp **u,
           std::deque<BatchedGetOp *> *queue) {
  GetBatchState *state = v->state;
  TableHandle *table = state->table;
  // A reference into v's request, which stays valid because rows are copied out of v and not
  // removed from it.
  const std::string &key = v->request.rows(row).key();
  const int32_t position = v->positions[static_cast<size_t>(row)];
  const KeyLogText keyText(key);
  TESK_TRACE(
      ApiCommon, Debug,
      "Get returned ERANGE/EFBIG/ErrContainerNotOnNode for table %s, key = %s row = %lld, status = %lld",
      table->pathText(), keyText.c_str(), (long long)position, (long long)status);
  // The limit of 100 rows needs no test: `*u` takes rows from one batch v only, and v has at most
  // 100 itself.
  if (*u != nullptr && (*u)->tablet.Holds(key)) {
    AddRow(*v, row, position, *u);
    TESK_TRACE(
        ApiCommon, Debug,
        "Add get with error ERANGE/EFBIG/ErrContainerNotOnNode to back to splitOp for retry, table %s, key = %s row = %lld, status = %lld",
        table->pathText(), keyText.c_str(), (long long)position, (long long)status);
    return true;
  }
  if (*u != nullptr) {
    TESK_TRACE(ApiCommon, Info,
               "Add existing splitOp back to ops for retry for table %s with %lld rows ",
               table->pathText(), (long long)(*u)->request.rows_size());
    // Goes behind v, which is still at the front of the queue while its rows are being sorted out.
    queue->push_back(*u);
  }
  *u = NewBatch(state, v->request.flag5(), &v->request.creds());
  TESK_TRACE(ApiCommon, Debug, "Creat a new splitOp for table %s with start index %lld",
             table->pathText(), (long long)position);
  // Out of range means that the tablet entry is wrong for this key, so the cache entry is dropped
  // and the key looked up afresh. For the other two statuses the tablet is still the right one and
  // is copied. After a split at "m", the first row from "m" on makes a batch with the new tablet,
  // and its neighbours join it above.
  if (status == kTableKeyOutOfRange) {
    TabletCache::RemoveTablet(table, v->tablet);
    const int lookup = TabletCache::GetTablet(table, state->client, key, &(*u)->tablet, false);
    if (lookup != 0) {
      TESK_TRACE(ApiCommon, Error,
                 "get ERANGE error for table %s, during new splitOp creation, return failure",
                 table->pathText());
      SetError(state, lookup);
      return false;
    }
  } else {
    (*u)->tablet.CopyFrom(v->tablet);
  }
  AddRow(*v, row, position, *u);
  TESK_TRACE(
      ApiCommon, Debug,
      "Add get ops previously failed with error ERANGE/EFBIG/ErrContainerNotOnNode back to splitOp for table %s, key = %s row = %lld, status = %lld",
      table->pathText(), keyText.c_str(), (long long)position, (long long)status);
  return true;
}

// The error a failed row status gives, or 0 for the statuses that answer
// or go again.
int RowError(int status, bool isJson) {
  // Final failures come back negated, so status 13 gives -13. The one positive result is
  // kRetryJson, which tells the caller of a JSON table to try again.
  switch (status) {
    case 0:
    case kContainerMoved:
    case kRowTooBig:
    case kTableKeyOutOfRange:
      return 0;
    case kNoSuchRow:
      return -kNoSuchRow;
    case kInvalid:
      if (isJson) {
        TESK_TRACE(ApiCommon, Error, "Got EINVAL for json table, go to retry ");
        return kRetryJson;
      }
      return -kInvalid;
    default:
      return -status;
  }
}

// Runs a batch and then the follow-ups that its replies call for, all on this thread, until the
// queue is empty or an error is in the state. Errors are not returned: the calling thread reads
// them from the state after the wait.
void RunBatchedGet(BatchedGetOp *batch) {
  GetBatchState *state = batch->state;
  TableHandle *table = state->table;
  const bool isJson = table->info().Flags().isJson;
  // Holds plain pointers; the state owns the batches, so leaving early with a filled queue leaks
  // nothing.
  std::deque<BatchedGetOp *> queue{batch};
  BatchedGetOp *u = nullptr;
  bool failed = false;
  while (!queue.empty() && !failed) {
    BatchedGetOp *v = queue.front();
    if (SendBatch(v) != 0) break;
    // Started after the reply has arrived, so the slow-operation line covers the handling of the
    // rows and not the network.
    SlowOpTimer timer;
    if (!CheckReply(v)) break;
    for (int row = 0; row < v->request.rows_size() && !failed; ++row) {
      const int status = v->response.rows(row).status();
      const int32_t position = v->positions[static_cast<size_t>(row)];
      const int error = RowError(status, isJson);
      if (error != 0) {
        if (error != kRetryJson) {
          TESK_TRACE(
              ApiCommon, Error,
              "get op failed for table %s with error on key = %s in row = %lld, status = %lld err = %lld",
              table->pathText(), KeyLogText(v->request.rows(row).key()).c_str(),
              (long long)position, (long long)status, (long long)error);
        }
        SetError(state, error);
        failed = true;
      } else if (status == 0) {
        // Kept as pointer and index; the decoding is left to the calling thread, once no batch is
        // running.
        state->answerBatch[static_cast<size_t>(position)] = v;
        state->answerIndex[static_cast<size_t>(position)] = row;
      } else if (!Defer(v, row, status, &u, &queue)) {
        failed = true;
      }
    }
    if (failed) break;
    // Removed after its last row was handled. On a break the failed batch stays in the queue and
    // is part of the count logged below.
    queue.pop_front();
    const long long ms = timer.DueMs();
    if (ms >= 0) {
      TESK_TRACE(
          ApiCommon, Error,
          "Get() decoding for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu numRows %lld, took %lld ms",
          table->pathText(), FID_OF(table->fid()), FID_OF(v->tablet.fid),
          (long long)v->request.rows_size(), ms);
    }
    // The follow-up starts clean with each batch: it is queued here and u is reset, so rows of
    // different batches do not mix.
    if (u != nullptr) {
      TESK_TRACE(ApiCommon, Debug,
                 "Finish current ops, retry splitOp, for table %s, add %lld rows to ops",
                 table->pathText(), (long long)u->request.rows_size());
      queue.push_back(u);
      u = nullptr;
    }
  }
  if (u != nullptr) {
    TESK_TRACE(ApiCommon, Error, "Failed to return %lld rows in splitOp in this get callback",
               (long long)u->request.rows_size());
  }
  if (!queue.empty()) {
    TESK_TRACE(ApiCommon, Error, "Failed to return %lld gets in ops in this get callback",
               (long long)queue.size());
  }
  // Reached on every way out of the loop and must stay the last use of the state. Once the count
  // is 0 and the lock is free, apiCommonGet may return and destroy it.
  std::lock_guard<std::mutex> lock(state->mutex);
  if (--state->outstanding == 0) state->cond.notify_all();
}

// A key without data gives an empty view, whatever its length field says. The bytes are not
// copied.
std::string_view View(const KeyBytes *key) {
  return std::string_view(reinterpret_cast<const char *>(key->data), key->data ? key->length : 0);
}

}  // namespace

int64_t LiveGetBatches() { return g_liveBatches.load(); }

int apiCommonGet(const std::vector<ApiCommonGet *> &gets, bool flushPuts, TableHandle *table,
                 FennClient *client, Arena *arena, bool getOption, bool releaseRowParts) {
  TESK_TRACE(ApiCommon, Debug, "-- Enter API get == table %s, numRows = %lld", table->pathText(),
             (long long)gets.size());
  // Lives on this stack although flusher threads use it; the wait below is what makes that valid.
  GetBatchState state(table, client, gets.size());
  const bool isJson = table->info().Flags().isJson;
  const bool isStream = table->info().Flags().isStream;
  SlowOpTimer batching;
  BatchedGetOp *current = nullptr;
  BatchedGetOp *heldBack = nullptr;
  for (size_t i = 0; i < gets.size(); ++i) {
    ApiCommonGet *get = gets[i];
    const void *filter = get->GetFilter();
    KeyBytes *key = get->GetKey();
    // Points into the get's own key, so it may be used only until ReleaseKey below.
    const std::string_view keyView = View(key);
    if (flushPuts) {
      const int flushed = table->puts()->FlushRange(client, keyView);
      if (flushed != 0) {
        TESK_TRACE(ApiCommon, Error,
                   "Failed to flush buffered puts for table %s, in range/key=%s, error = %lld",
                   table->pathText(), KeyLogText(keyView).c_str(), (long long)flushed);
      }
    }
    ApiCommonRowConstraint *constraint = get->GetRowConstraint();
    // A batch ends when it is full or the next key lies outside its tablet. The gets are not
    // sorted, so keys that alternate between two tablets give one batch per row.
    const bool newBatch = current == nullptr ||
                          current->request.rows_size() >= kMaxRowsPerGetBatch ||
                          !current->tablet.Holds(keyView);
    int lookup = 0;
    if (newBatch) {
      if (current != nullptr) {
        // The first finished batch is kept for this thread and later ones are handed out. 250 rows
        // of one tablet make batches of 100, 100 and 50: the second and third go to the flusher
        // threads and this thread runs the first. A list that fits one batch needs no other
        // thread.
        if (heldBack == nullptr) {
          heldBack = current;
        } else {
          HandOut(current);
        }
      }
      current = NewBatch(&state, getOption, nullptr);
      lookup = TabletCache::GetTablet(table, client, keyView, &current->tablet, false);
    }
    if (lookup == 0) {
      fs::GetRequest_Row *row = current->request.add_rows();
      row->set_key(keyView.data(), keyView.size());
      constraint->FillRowConstraint(row->mutable_constraint(), isJson, isStream);
      if (filter != nullptr) *row->mutable_filter() = *static_cast<const fs::FilterMsg *>(filter);
      current->positions.push_back(static_cast<int32_t>(i));
    }
    // Comes after the copy into the request, and also runs when the lookup failed, so that the
    // parts of this row are given back either way.
    if (releaseRowParts) {
      get->ReleaseRowConstraint(constraint);
      get->ReleaseFilter(filter);
      get->ReleaseKey(key);
    }
    if (lookup != 0) {
      // Nothing more is taken or run; what was handed out finishes.
      SetError(&state, lookup);
      // Keeps the block below from running the unfinished batch; a held-back batch is dropped with
      // it.
      current = nullptr;
      break;
    }
  }
  if (current != nullptr) {
    BatchedGetOp *mine = current;
    if (heldBack != nullptr) {
      HandOut(current);
      mine = heldBack;
    }
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      // RunBatchedGet lowers the count at its end for this thread's batch too, so it is raised
      // here as HandOut does for the others.
      ++state.outstanding;
    }
    const long long ms = batching.DueMs();
    if (ms >= 0) {
      TESK_TRACE(
          ApiCommon, Error,
          "Get() batching for table %s with fid %llu.%llu.%llu, tablet %llu.%llu.%llu took %lld ms",
          table->pathText(), FID_OF(table->fid()), FID_OF(current->tablet.fid), ms);
    }
    RunBatchedGet(mine);
  }
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    // Must pass before anything is read or freed below: the workers write the answers and use the
    // state until they have lowered the count.
    state.cond.wait(lock, [&] { return state.outstanding == 0; });
  }
  int result = state.error.load();
  if (result == 0) {
    const int64_t version = static_cast<int64_t>(table->schemaVersion());
    for (size_t i = 0; i < gets.size(); ++i) {
      BatchedGetOp *batch = state.answerBatch[i];
      const int32_t index = state.answerIndex[i];
      if (batch == nullptr || index < 0) continue;
      // A copy, because the row's offset in the reply data is put into it for DecodeResult.
      fs::GetResponse_Row row = batch->response.rows(index);
      row.set_num2(static_cast<uint32_t>(batch->rowStarts[static_cast<size_t>(index)]));
      const int r = gets[i]->DecodeResult(static_cast<const uint8_t *>(batch->replyData.iov_base),
                                          batch->replyData.iov_len, row, isJson, version, arena);
      // The remaining rows are still decoded; with several failures the last one is returned.
      if (r != 0) result = r;
    }
  }
  // The arenas have one owner: the first get on success, otherwise they are freed here. The head
  // is cleared either way so that the state does not keep a second reference.
  if (result == 0 && !gets.empty()) {
    std::lock_guard<std::mutex> lock(state.arenas.mutex);
    gets[0]->SetArena(state.arenas.head);
    state.arenas.head = nullptr;
  } else {
    std::lock_guard<std::mutex> lock(state.arenas.mutex);
    apiCommonFreeArenas(state.arenas.head);
    state.arenas.head = nullptr;
  }
  // Done once, on the calling thread and after all batches, and also when the get itself failed.
  if (state.schemaChanged.load()) table->info().UpdateSchema(client);
  TESK_TRACE(ApiCommon, Debug, "-- Exit API Get -- table %s, error = %lld", table->pathText(),
             (long long)result);
  return result;
}

}  // namespace tesk
