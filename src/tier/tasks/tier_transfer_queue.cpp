// The bulk-transfer fid queue of a client and its progress printers.
#include <cstdio>

#include "cidcache/grix_backoff.h"
#include "platform/trace.h"
#include "tier/tasks/tier_tasks.h"

namespace tesk {

namespace {
constexpr int kBatch = 4;
constexpr uint64_t kPrintEveryMs = 1000;
}  // namespace

// Each call overwrites `done_`, so the printers see the last caller's value, while `endOfInput_`
// stays set once it has been set.
void TierTaskState::AddTierTransferFids(const fs::FidMsg *fids, int count, bool endOfInput,
                                        bool done) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  TESK_TRACE(Client, Debug, "TFT:Adding %d fids.\n", count);
  for (int i = 0; i < count; ++i) fids_.push_back(fids[i]);
  done_ = done;
  added_ += count;
  if (endOfInput) {
    endOfInput_ = true;
    // Every sleeping getter has to wake here to see the drained queue and return 0; waking just
    // one would leave the others asleep.
    queueCv_.notify_all();
  } else if (endOfInput_) {
    queueCv_.notify_all();
  } else {
    queueCv_.notify_one();
  }
}

// Blocks until a fid arrives or the input ends; `out` needs room for 4 fids. The head picks the
// container, and later fids of the same container are pulled forward past the others: with
// containers 5, 7, 5, 5, 5, 5 queued, the batch is four fids of 5, and 7, 5 stay behind in order.
void TierTaskState::GetNextTierTransferBatch(fs::FidMsg *out, int *count) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  while (fids_.empty()) {
    if (endOfInput_) {
      TESK_TRACE(Client, Debug, "TFT:GNB3: returning 0 fids - end of fids..\n");
      *count = 0;
      return;
    }
    queueCv_.wait(lock);
  }
  int taken = 0;
  out[taken++] = fids_.front();
  fids_.pop_front();
  TESK_TRACE(Client, Debug, "TFT:\nGNB : Fid : %d.%d.%d \n", int(out[0].cid()),
             int(out[0].cinum()), int(out[0].uniq()));
  for (auto it = fids_.begin(); it != fids_.end() && taken < kBatch;) {
    if (it->cid() != out[0].cid()) {
      ++it;
      continue;
    }
    out[taken++] = *it;
    TESK_TRACE(Client, Debug, "TFT:\nGNB2 : Fid : %d.%d.%d \n", int(it->cid()), int(it->cinum()),
               int(it->uniq()));
    // Erasing invalidates the iterator, so the walk goes on from the one returned.
    it = fids_.erase(it);
  }
  TESK_TRACE(Client, Debug, "TFT:GNB3: returning %d fids\n", taken);
  *count = taken;
}

void TierTaskState::AddTierTransferCompleted(int n) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  completed_ += n;
}

void TierTaskState::GetTierTransferCounters(int32_t *completed, int32_t *added, int32_t *queued,
                                            bool *done) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  *completed = completed_;
  *added = added_;
  *queued = static_cast<int32_t>(fids_.size());
  *done = done_;
}

bool TierTaskState::PrintProgressOnce(FILE *out) {
  int32_t completed = 0, added = 0, queued = 0;
  bool done = false;
  GetTierTransferCounters(&completed, &added, &queued, &done);
  if (added != 0) {
    // The middle number counts fids handed out but not yet completed: with 10 added, 3 completed
    // and 4 still in the deque, the line reads 3 completed/3 queued/10 total.
    fprintf(out, "%d completed/%d queued/%d total\n", completed, added - completed - queued, added);
    fflush(out);
  }
  return !done;
}

void *PrintTierTransferProgress(void *client) {
  TierTaskState &state = TierTasksOf(static_cast<FennClient *>(client));
  do {
    SleepMillis(kPrintEveryMs);
  } while (state.PrintProgressOnce(stdout));
  return nullptr;
}

void *PrintCurrentTierTransferProgress(void *) {
  for (;;) {
    SleepMillis(kPrintEveryMs);
    // The current client is read anew on each pass; while there is none, the thread keeps waiting.
    FennClient *client = FennClient::CurrentTierTaskClient().load();
    if (client != nullptr && !TierTasksOf(client).PrintProgressOnce(stdout)) return nullptr;
  }
}

}  // namespace tesk
