// The asynchronous model: reads, fetches and closes as steps that never
// block a dispatcher slot. A step lock serialises a scanner's steps; steps
// that find it taken wait with their continuation, and so do steps that
// wait for a fetch in flight. Work that may block (a flush before the
// fetch, a tablet lookup, a reply that needs one) runs on the asynchronous
// worker pool; the pauses after a moved tablet are timers of the slot the
// fetch started on.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "async/work_area.h"
#include "fs/client/fenn_client.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "table/put/table_puts.h"
#include "table/scan/scanner.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

// A pause between two tries of a fetch grows by 0.1 s each time and stops at 1 s: 950000 is
// followed by 1000000, not 1050000.
constexpr int64_t kPauseStepMicros = 100000;
constexpr int64_t kMaxPauseMicros = 1000000;

const char *PathOf(const TableHandle *table) { return table ? table->pathText() : "(nil)"; }

// The source every step of a scanner names in its step record.
const char kScannerSource[] = "fs/client/fileclient/cc/scanner";
// The lines the scan-ahead step and the two steps of a close name.
constexpr int kScanAheadLine = 405;
constexpr int kCloseLine = 1511;
constexpr int kCloseAfterFetchLine = 1531;

void Stamp(ScannerWaiter *waiter, int line) { StampStep(&waiter->item, kScannerSource, line); }

}  // namespace

// The steps, in the order a read runs them.
struct ScannerSteps {
  // Reads.
  static void FetchInline(ScannerWaiter *waiter);
  static void InlineFetchDone(void *user, int error);
  static void AfterFetch(ScannerWaiter *waiter);
  static void TakeNextBuffer(ScannerWaiter *waiter);
  static void Deliver(ScannerStep *step, int error);
  static void StartScanAhead(void *data, int32_t);
  static void ScanAheadDone(void *user, int error);
  // Fetches.
  static void FetchStart(ScannerWaiter *waiter);
  static void OnPool(ScannerFetchStep *fetch, WorkItemCallback work);
  static void FindAndSend(void *data, int32_t);
  static void Replied(void *data, int32_t result);
  static void HandleOnPool(void *data, int32_t result);
  static void Handle(ScannerFetchStep *fetch, int result);
  static void ArmPause(void *data, int32_t);
  static void PauseOver(void *data, int32_t);
  static void FetchEnd(ScannerFetchStep *fetch);
  // Closes.
  static void CloseAfterFetch(ScannerWaiter *waiter);
  static void CloseFinish(ScannerWaiter *waiter);
};

// True: the caller now holds the step lock and runs its step itself. False: the record is parked,
// and `resume` runs later with the lock already held, so the caller must not touch the record
// again.
bool Scanner::TakeStepLock(ScannerWaiter *waiter, void (*resume)(ScannerWaiter *)) {
  std::lock_guard<std::mutex> lock(stepMutex_);
  if (!lockInUse_) {
    lockInUse_ = true;
    return true;
  }
  waiter->resume = resume;
  waiter->cpu = DispatchGetCpu();
  waiter->nextWaiter = lockWaiters_;
  // The waiters form a stack: if A and then B wait, B is resumed first.
  lockWaiters_ = waiter;
  return false;
}

void Scanner::ReleaseStepLock() {
  ScannerWaiter *next = nullptr;
  {
    std::lock_guard<std::mutex> lock(stepMutex_);
    assert(lockInUse_ == true);
    next = lockWaiters_;
    // lockInUse_ stays true when a waiter is found, so no other step can get in between, and the
    // resumed step must not take the lock again.
    if (next != nullptr) {
      lockWaiters_ = next->nextWaiter;  // the lock passes to it
    } else {
      lockInUse_ = false;
    }
  }
  // Done after stepMutex_ is dropped, because a waiter with cpu 0 runs right here and takes that
  // mutex itself when it releases the step lock.
  if (next != nullptr) Resume(next);
}

// The check and the queueing share one hold of stepMutex_. A fetch ending at the same moment is
// either seen as over or finds this waiter in its list, so no wake-up is lost.
bool Scanner::QueueFetchWaiter(ScannerWaiter *waiter, void (*resume)(ScannerWaiter *)) {
  std::lock_guard<std::mutex> lock(stepMutex_);
  if (!fetchInProgress_) return false;
  waiter->resume = resume;
  waiter->cpu = DispatchGetCpu();
  waiter->nextWaiter = fetchWaiters_;
  fetchWaiters_ = waiter;
  return true;
}

// Ends a fetch: no fetch is in progress any more, and every step that
// waited for it goes on.
void Scanner::EndAsyncFetch() {
  ScannerWaiter *waiters = nullptr;
  {
    std::lock_guard<std::mutex> lock(stepMutex_);
    fetchInProgress_ = false;
    waiters = fetchWaiters_;
    fetchWaiters_ = nullptr;
  }
  while (waiters != nullptr) {
    // Read before the resume: the resumed step may queue itself again and overwrite nextWaiter, or
    // finish and give its record back to the caller.
    ScannerWaiter *next = waiters->nextWaiter;
    Resume(waiters);
    waiters = next;
  }
}

namespace {

void RunResume(void *data, int32_t) {
  // `data` must have been made from a ScannerWaiter pointer, as Resume does, for this cast to be
  // valid.
  auto *waiter = static_cast<ScannerWaiter *>(data);
  waiter->resume(waiter);
}

}  // namespace

// With cpu 0 the continuation runs on the caller's stack, possibly as far as the user's callback,
// before this returns.
void Scanner::Resume(ScannerWaiter *waiter) {
  if (waiter->cpu != 0) {
    DispatchToCpu(waiter->cpu, RunResume, waiter, 0, 0, &waiter->item);
  } else {
    waiter->resume(waiter);
  }
}

int Scanner::NextAsync(int64_t wanted, ScannedRow *rows, int32_t *returned, ScanBuffer **used,
                       ScannerCallback callback, void *user, ScannerStep *step) {
  Stamp(step, __LINE__);
  TESK_TRACE(Client, Debug, " -- Enter Scanner Next -- table %s, numRows = %lld", PathOf(table_),
             static_cast<long long>(wanted));
  step->scanner = this;
  step->wanted = wanted;
  step->rows = rows;
  step->returned = returned;
  step->used = used;
  step->callback = callback;
  step->user = user;
  // Rows left in the current buffer are delivered without the step lock, so a running scan-ahead
  // does not delay them. This relies on there being one reader at a time. The error is 0 here even
  // if a later fetch has failed.
  if (current_ != nullptr && rowIterator < current_->rows.size()) {
    ScannerSteps::Deliver(step, 0);
    return 0;
  }
  if (TakeStepLock(step, ScannerSteps::FetchInline)) ScannerSteps::FetchInline(step);
  return 0;
}

// Runs with the step lock held and gives it up on every path. The state is tested afresh because a
// fetch may have queued a buffer or ended the scan while this step waited for the lock.
void ScannerSteps::FetchInline(ScannerWaiter *waiter) {
  Stamp(waiter, __LINE__);
  auto *step = static_cast<ScannerStep *>(waiter);
  Scanner *s = step->scanner;
  const bool usedUp = s->current_ == nullptr || s->rowIterator >= s->current_->rows.size();
  if (s->queueHead_ == nullptr && !s->ended_ && usedUp) {
    if (s->QueueFetchWaiter(step, AfterFetch)) {
      TESK_TRACE(Client, Debug, "Scanner::FetchInline() waiting for scanRPC");
      // The awaited fetch may still need the step lock to start, so keeping it here would leave
      // both waiting for each other.
      s->ReleaseStepLock();
      return;
    }
    if (s->scanAhead_ != nullptr) {
      s->scanAhead_->Release();
      s->scanAhead_ = nullptr;
    }
    TESK_TRACE(Client, Debug, "Scanner::FetchInline() calling scanRPC");
    {
      // Set before the step lock is released, so that a close or another step arriving in between
      // sees the fetch and waits for it.
      std::lock_guard<std::mutex> lock(s->stepMutex_);
      s->fetchInProgress_ = true;
    }
    // FetchData takes the step lock again. Without this release the fetch would queue behind its
    // own reader for good.
    s->ReleaseStepLock();
    s->FetchData(ScanFetchHooks{}, InlineFetchDone, step, &step->fetch);
    return;
  }
  TakeNextBuffer(step);
}

// The error argument is dropped because TakeNextBuffer reads the scan's error from lastError_.
void ScannerSteps::InlineFetchDone(void *user, int) {
  AfterFetch(static_cast<ScannerStep *>(user));
}

// Reached without the step lock, either from the reader's own fetch or from the list of steps
// waiting for another one.
void ScannerSteps::AfterFetch(ScannerWaiter *waiter) {
  Stamp(waiter, __LINE__);
  if (waiter->scanner->TakeStepLock(waiter, TakeNextBuffer)) TakeNextBuffer(waiter);
}

void ScannerSteps::TakeNextBuffer(ScannerWaiter *waiter) {
  Stamp(waiter, __LINE__);
  auto *step = static_cast<ScannerStep *>(waiter);
  Scanner *s = step->scanner;
  if (s->queueHead_ != nullptr && s->lastError_ == 0) {
    s->ReplaceCurrent(s->TakeHead(), step->used);
    TESK_TRACE(Client, Debug,
               " -- Scanner Next Got New Buffer -- table %s, Error = %s(%lld), totalRows = "
               "%lld, bufferSize = %lld",
               PathOf(s->table_), ApiCommonErrorString(0), 0LL,
               static_cast<long long>(s->current_->rows.size()),
               static_cast<long long>(s->current_->size));
    const int cpu = DispatchGetCpu();
    bool start = false;
    // The count must exceed three, so a count of 3 starts nothing and 4 does. Off a dispatcher
    // slot (cpu 0) no scan-ahead starts, and the next buffer is fetched when the reader needs it.
    if (s->fetchCount_ > Scanner::kFetchesBeforeScanAhead && cpu != 0 && !s->ended_ &&
        (s->client_ == nullptr || !s->client_->scanBackgroundFetchDisabled()) &&
        !FlushQueue::Instance().IsBacklogged()) {
      std::lock_guard<std::mutex> lock(s->stepMutex_);
      // The fetch counts as in progress from here, before its step has run, so a close in the
      // meantime waits for it and a second one is not started.
      if (!s->fetchInProgress_) start = s->fetchInProgress_ = true;
    }
    if (start) {
      s->aheadStep_.scanner = s;
      // Dispatched, not called, so that this read can release the step lock and deliver its rows
      // first.
      DispatchToCpu(cpu, StartScanAhead, s, 0, 0, &s->aheadStep_.item);
    }
  }
  const int error = s->lastError_;
  s->ReleaseStepLock();
  Deliver(step, error);
}

void ScannerSteps::StartScanAhead(void *data, int32_t) {
  auto *s = static_cast<Scanner *>(data);
  Stamp(&s->aheadStep_, kScanAheadLine);
  s->FetchData(ScanFetchHooks{}, ScanAheadDone, s, &s->aheadStep_);
}

// Steps waiting for the fetch have been resumed by now, perhaps including a close, so the scanner
// passed as `user` is left alone.
void ScannerSteps::ScanAheadDone(void *, int) {}

void ScannerSteps::Deliver(ScannerStep *step, int error) {
  Stamp(step, __LINE__);
  Scanner *s = step->scanner;
  int32_t copied = 0;
  bool keySet = false;
  {
    std::lock_guard<std::mutex> lock(s->nextRowLock_);
    keySet = s->hasNextRow_;
  }
  if (s->current_ != nullptr) {
    const std::vector<ScannedRow> &rows = s->current_->rows;
    while (s->rowIterator < rows.size() && copied < step->wanted) {
      const ScannedRow &row = rows[s->rowIterator];
      if (keySet) {
        std::lock_guard<std::mutex> lock(s->nextRowLock_);
        // Only the length both keys share is compared. With the key "m5", a row "m3" is passed
        // over, while "m5" and "m5a" are delivered.
        const size_t n = std::min<size_t>(row.keyLength, s->nextRow_.size());
        if (std::memcmp(row.buffer, s->nextRow_.data(), n) < 0) {
          ++s->rowIterator;
          continue;
        }
      }
      step->rows[copied++] = row;
      ++s->rowIterator;
    }
  }
  // The first delivered row fulfils the key set by SetNextRow; later reads no longer filter by it.
  if (keySet && copied > 0) {
    std::lock_guard<std::mutex> lock(s->nextRowLock_);
    s->nextRow_.clear();
    s->hasNextRow_ = false;
    s->nextRowApplied_ = false;
    keySet = false;
  }
  // Every row of this buffer lay before the key. The read starts over with the same record, and
  // the callback waits for that new round, since 0 rows would tell the caller the scan is over.
  if (keySet && copied == 0 && s->current_ != nullptr && !s->current_->rows.empty() &&
      !s->ended_) {
    s->NextAsync(step->wanted, step->rows, step->returned, step->used, step->callback,
                 step->user, step);
    return;
  }
  *step->returned = copied;
  TESK_TRACE(Client, Debug,
             " -- Exit Scanner Next -- table %s, Error = %s(%lld), retRows = %lld, numRows = %lld",
             PathOf(s->table_), ApiCommonErrorString(error), static_cast<long long>(error),
             static_cast<long long>(copied), static_cast<long long>(step->wanted));
  step->callback(step->user, error);
}

// The hooks are copied, so the caller's struct may be a temporary, but the outputs they point to
// must live until the callback. The step lock is held from FetchStart to FetchEnd, through the
// request and any pauses, and so guards request_, response_ and tablet_.
void Scanner::FetchData(const ScanFetchHooks &hooks, ScannerCallback callback, void *user,
                        ScannerFetchStep *step) {
  step->scanner = this;
  step->hooks = hooks;
  step->callback = callback;
  step->user = user;
  step->cpu = DispatchGetCpu();
  if (TakeStepLock(step, ScannerSteps::FetchStart)) ScannerSteps::FetchStart(step);
}

void ScannerSteps::FetchStart(ScannerWaiter *waiter) {
  Stamp(waiter, __LINE__);
  auto *fetch = static_cast<ScannerFetchStep *>(waiter);
  Scanner *s = fetch->scanner;
  fetch->cpu = DispatchGetCpu();
  if (fetch->hooks.memoryAdded != nullptr) *fetch->hooks.memoryAdded = 0;
  fetch->buffer = nullptr;
  fetch->error = 0;
  // A refused fetch still goes through FetchEnd, which releases the step lock and wakes the
  // waiters.
  if (!s->AdmitFetch(true)) {
    fetch->admitted = false;
    return FetchEnd(fetch);
  }
  fetch->admitted = true;
  Scanner::FetchState state;
  s->BeginFetch(&state, true);
  fetch->buffer = state.buffer;
  fetch->pauseMicros = state.pauseMicros;
  fetch->startMs = state.startMs;
  fetch->appliedNextRow = false;
  OnPool(fetch, FindAndSend);
}

// Runs `work` on the worker pool when the caller is a dispatcher slot
// (which must not block), else here.
void ScannerSteps::OnPool(ScannerFetchStep *fetch, WorkItemCallback work) {
  if (DispatchGetCpu() != 0) {
    fetch->poolItem.context = fetch;
    fetch->poolItem.callback = work;
    fetch->poolItem.argument = 0;
    // Without a pool, or when the submit fails, the work runs on this thread, so the fetch still
    // reaches its end.
    if (AsyncWorkerPool::Get() != nullptr && AsyncWorkerPool::Submit(&fetch->poolItem) == 0) {
      return;
    }
  }
  work(fetch, 0);
}

void ScannerSteps::FindAndSend(void *data, int32_t) {
  auto *fetch = static_cast<ScannerFetchStep *>(data);
  Stamp(fetch, __LINE__);
  Scanner *s = fetch->scanner;
  // The state is rebuilt from the fetch record because each step may run on a different thread.
  Scanner::FetchState state;
  state.buffer = fetch->buffer;
  state.appliedNextRow = fetch->appliedNextRow;
  for (;;) {
    if (s->flushBeforeFetch_) {
      TESK_TRACE(Client, Debug, "Scanner FetchData: Flush before fetch for table %s",
                 PathOf(s->table_));
      const int flushed = s->table_->puts()->FlushPutBuffers(s->client_);
      TESK_TRACE(Client, Debug, "Scanner FetchData: Flush before fetch for table %s Done err %d",
                 PathOf(s->table_), flushed);
      // Cleared so that later rounds and retries do not flush again.
      s->flushBeforeFetch_ = false;
    }
    s->TraceFetchEntry();
    const int found = s->FindTablet(&state, true);
    fetch->appliedNextRow = state.appliedNextRow;
    if (found == 1) continue;
    if (found != 0) {
      fetch->error = found;
      return FetchEnd(fetch);
    }
    break;
  }
  // Replied judges the reply by this shared message, so rows of an earlier try must not remain in
  // it.
  s->response_.Clear();
  // This is the last use of `fetch` here, as the reply may be handled on another thread at once.
  DBScanRPCAsync(s->client_, s->table_, s->tablet_.fid, &s->request_, &s->response_,
                 &s->tabletServers, &s->tabletServerCount, &fetch->buffer->data,
                 &fetch->buffer->capacity, &fetch->buffer->size,
                 [](void *arg, int result) { Replied(arg, result); }, fetch, &fetch->rpc);
}

void ScannerSteps::Replied(void *data, int32_t result) {
  auto *fetch = static_cast<ScannerFetchStep *>(data);
  Stamp(fetch, __LINE__);
  const fs::ScanResponse &response = fetch->scanner->response_;
  // Only a reply whose rows are simply filed is handled on the RPC thread.
  const bool plain = result == 0 && response.rows_size() > 0 && !response.schemachanged();
  if (plain) return Handle(fetch, result);
  // The pool item carries argument 0, so the result travels to HandleOnPool in the record.
  fetch->error = result;
  OnPool(fetch, HandleOnPool);
}

void ScannerSteps::HandleOnPool(void *data, int32_t) {
  auto *fetch = static_cast<ScannerFetchStep *>(data);
  Handle(fetch, fetch->error);
}

void ScannerSteps::Handle(ScannerFetchStep *fetch, int result) {
  Stamp(fetch, __LINE__);
  Scanner *s = fetch->scanner;
  Scanner::FetchState state;
  state.buffer = fetch->buffer;
  state.pauseMicros = fetch->pauseMicros;
  state.startMs = fetch->startMs;
  state.appliedNextRow = fetch->appliedNextRow;
  const Scanner::Reply next = s->HandleReply(&state, result, fetch->hooks);
  fetch->buffer = state.buffer;
  fetch->appliedNextRow = state.appliedNextRow;
  // The outcome decided by HandleReply replaces the raw RPC result.
  fetch->error = state.error;
  switch (next) {
    case Scanner::Reply::kFinish:
      return FetchEnd(fetch);
    case Scanner::Reply::kRetryNow:
      return OnPool(fetch, FindAndSend);
    case Scanner::Reply::kRetryAfterPause:
      if (fetch->cpu != 0) {
        // Handle may be on a pool or RPC thread, so it first returns to the slot that is to own
        // the timer.
        DispatchToCpu(fetch->cpu, ArmPause, fetch, 0, 0, &fetch->item);
        return;
      }
      LeasedSleepNanos(fetch->pauseMicros * 1000);
      fetch->pauseMicros = std::min(fetch->pauseMicros + kPauseStepMicros, kMaxPauseMicros);
      return FindAndSend(fetch, 0);
  }
}

void ScannerSteps::ArmPause(void *data, int32_t) {
  auto *fetch = static_cast<ScannerFetchStep *>(data);
  Stamp(fetch, __LINE__);
  // The timer gets the pause as it was before growing: 200000 arms 200 ms and leaves 300000 for
  // the next try.
  const uint64_t ms = static_cast<uint64_t>(fetch->pauseMicros / 1000);
  fetch->pauseMicros = std::min(fetch->pauseMicros + kPauseStepMicros, kMaxPauseMicros);
  DispatchAddTimer(ms, PauseOver, fetch, 0, 0, &fetch->item);
}

void ScannerSteps::PauseOver(void *data, int32_t) {
  auto *fetch = static_cast<ScannerFetchStep *>(data);
  Stamp(fetch, __LINE__);
  OnPool(fetch, FindAndSend);
}

void ScannerSteps::FetchEnd(ScannerFetchStep *fetch) {
  Stamp(fetch, __LINE__);
  Scanner *s = fetch->scanner;
  Scanner::FetchState state;
  state.buffer = fetch->buffer;
  state.error = fetch->error;
  s->FinishFetch(&state, fetch->hooks, fetch->admitted);
  fetch->buffer = nullptr;
  // Copied out because `fetch` may be reused or gone once the waiters run.
  const int error = fetch->error;
  ScannerCallback callback = fetch->callback;
  void *user = fetch->user;
  // The lock goes first: EndAsyncFetch may resume a waiting close, after which the scanner must
  // not be touched.
  s->ReleaseStepLock();
  s->EndAsyncFetch();
  callback(user, error);
}

void Scanner::CloseAsync(ScannerCallback callback, void *user, ScannerStep *step) {
  if (!initialised_) {
    callback(user, 0);
    return;
  }
  if (step == nullptr) step = &closeStep_;
  Stamp(step, kCloseLine);
  step->scanner = this;
  step->callback = callback;
  step->user = user;
  // Set before looking for a running fetch, so that a read finishing now starts no further
  // scan-ahead.
  ended_ = true;
  if (QueueFetchWaiter(step, ScannerSteps::CloseAfterFetch)) {
    TESK_TRACE(Client, Debug,
               " -- Scanner Close -- table %s, waiting background thread to finish",
               PathOf(table_));
    return;
  }
  ScannerSteps::CloseFinish(step);
}

void ScannerSteps::CloseAfterFetch(ScannerWaiter *waiter) {
  Stamp(waiter, kCloseAfterFetchLine);
  CloseFinish(waiter);
}

// Does not take the step lock; it relies on no fetch being in progress and no read being under
// way. The callback comes last, after the buffers are freed.
void ScannerSteps::CloseFinish(ScannerWaiter *waiter) {
  auto *step = static_cast<ScannerStep *>(waiter);
  ScannerCallback callback = step->callback;
  void *user = step->user;
  step->scanner->FreeAllBuffers();
  callback(user, 0);
}

}  // namespace tesk
