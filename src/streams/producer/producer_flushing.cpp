// Flushing by memory and time: send buffers with bytes no flush has taken
// are kept in 20 size classes; when the producer's pending bytes reach the
// pool's force-flush threshold the fullest are flushed first, and a
// time-based flusher flushes the buffers two of its passes found idle.
#include "fs/client/java_vm_link.h"
#include "platform/trace.h"
#include "streams/producer/tolvan_producer.h"

namespace tesk {

int32_t PendingSizeClass(int64_t pending) {
  if (pending <= 0) return 0;
  const int32_t c = pending < 8192 ? static_cast<int32_t>(pending / 2048)
                                   : static_cast<int32_t>(pending / 8192 + 3);
  return c < TolvanProducer::kSizeClasses - 1 ? c : TolvanProducer::kSizeClasses - 1;
}

void TolvanProducer::RemoveFromSizeClass(TolvanSendBuffer *sb) {
  if (sb->sizeClass >= 0) {
    if (sb->classPrev != nullptr) {
      sb->classPrev->classNext = sb->classNext;
    } else {
      sizeClasses_[sb->sizeClass] = sb->classNext;
    }
    if (sb->classNext != nullptr) sb->classNext->classPrev = sb->classPrev;
  }
  sb->sizeClass = -1;
  sb->classNext = sb->classPrev = nullptr;
}

void TolvanProducer::PushToSizeClass(TolvanSendBuffer *sb, int32_t sizeClass) {
  sb->sizeClass = sizeClass;
  sb->classPrev = nullptr;
  sb->classNext = sizeClasses_[sizeClass];
  if (sb->classNext != nullptr) sb->classNext->classPrev = sb;
  sizeClasses_[sizeClass] = sb;
}

void TolvanProducer::AdjustPending(TolvanSendBuffer *sb, int64_t delta) {
  if (sb->sizeClass >= 0) pendingBytes_ -= sb->flushPendingSize;
  sb->flushPendingSize += delta;
  if (sb->IsFlushEligible()) {
    const int32_t sizeClass = PendingSizeClass(sb->flushPendingSize);
    if (sizeClass != sb->sizeClass) {
      RemoveFromSizeClass(sb);
      PushToSizeClass(sb, sizeClass);
    }
    pendingBytes_ += sb->flushPendingSize;
  } else {
    RemoveFromSizeClass(sb);
  }
}

bool TolvanProducer::AddPending(TolvanSendBuffer *sb, int64_t delta) {
  std::lock_guard<std::mutex> lock(sizeClassLock_);
  AdjustPending(sb, delta);
  return pendingBytes_ >= static_cast<int64_t>(bufferPool_.forceFlushThreshSz());
}

int64_t TolvanProducer::pendingBytes() {
  std::lock_guard<std::mutex> lock(sizeClassLock_);
  return pendingBytes_;
}

void TolvanProducer::CheckAndForceFlush(void *env) {
  TESK_TRACE(StreamsProducer, Debug, "CheckAndForceFlush: begin");
  const int64_t threshold = static_cast<int64_t>(bufferPool_.forceFlushThreshSz());
  uint64_t flushed = 0;
  std::unique_lock<std::mutex> lock(sizeClassLock_);
  while (pendingBytes_ >= threshold) {
    TolvanSendBuffer *sb = nullptr;
    for (int c = kSizeClasses - 1; c >= 0 && sb == nullptr; --c) sb = sizeClasses_[c];
    if (sb == nullptr) break;
    sb->Ref();
    // Moved down while its flush is issued, so that another thread takes
    // another buffer first.
    AdjustPending(sb, -TolvanSendBuffer::kFlushBytes);
    lock.unlock();
    const uint64_t n = sb->FlushNow(env);
    lock.lock();
    AdjustPending(sb, TolvanSendBuffer::kFlushBytes);
    // A buffer that queued nothing and is listed again (its producer id's
    // window holds no more) would be taken again at once: its completion
    // queues it, and going on would only spin.
    const bool takenAgain = n == 0 && sb->sizeClass >= 0;
    lock.unlock();
    sb->Unref(env);  // never under the lock: the last reference re-classes
    lock.lock();
    flushed += n;
    if (takenAgain) break;
  }
  lock.unlock();
  TESK_TRACE(StreamsProducer, Debug, "CheckAndForceFlush: done, flushed %lu bytes",
             static_cast<unsigned long>(flushed));
}

void TolvanProducer::TimeBasedFlush(void *env) {
  std::vector<TolvanSendBuffer *> idle;
  {
    std::lock_guard<std::mutex> lock(sizeClassLock_);
    for (int c = 0; c < kSizeClasses; ++c) {
      for (TolvanSendBuffer *sb = sizeClasses_[c]; sb != nullptr; sb = sb->classNext) {
        if (sb->idleMark) {
          sb->idleMark = false;
          sb->Ref();
          idle.push_back(sb);
        } else {
          sb->idleMark = true;
        }
      }
    }
  }
  TESK_TRACE(StreamsProducer, Debug, "TimeBasedFlusher: got %lu send buffers to flush",
             static_cast<unsigned long>(idle.size()));
  for (TolvanSendBuffer *sb : idle) {
    sb->FlushNow(env);
    sb->Unref(env);
  }
  TESK_TRACE(StreamsProducer, Debug, "TimeBasedFlusher: done flushing %lu buffers",
             static_cast<unsigned long>(idle.size()));
}

void TolvanProducer::MemInUse() {
  std::lock_guard<std::mutex> lock(flusherLock_);
  memInUse_ = true;
  flusherCond_.notify_all();
}

void TolvanProducer::MemFree() {
  std::lock_guard<std::mutex> lock(flusherLock_);
  memInUse_ = false;
}

void TolvanProducer::KickTimeBasedFlusher() {
  {
    std::lock_guard<std::mutex> lock(flusherLock_);
    flusherKick_ = true;
    flusherCond_.notify_all();
  }
  flusherWake_.Raise();
}

void TolvanProducer::TimeBasedFlusher() {
  int attachError = 0;
  void *env = java() != nullptr ? AttachThreadToJVM(&attachError) : nullptr;
  // At least 1 ms between passes, so that a zero time limit flushes as
  // soon as the clock moves instead of spinning.
  const int64_t half = std::max<int64_t>(config().bufferMaxTimeMs() / 2, 1);
  int64_t lastPass = ProducerNowMs();
  while (!shuttingDown_.load()) {
    const int64_t now = ProducerNowMs();
    if (static_cast<uint64_t>(now - lastPass) >= static_cast<uint64_t>(half)) {
      TimeBasedFlush(env);
      lastPass = now;
      counters_.timePasses.fetch_add(1);
    }
    std::unique_lock<std::mutex> lock(flusherLock_);
    flusherCond_.wait(lock, [this] { return memInUse_ || shuttingDown_.load(); });
    while (!flusherKick_ && !shuttingDown_.load()) {
      const int64_t left = lastPass + half - ProducerNowMs();
      if (left <= 0) break;
      flusherWake_.Clear();
      lock.unlock();
      WaitUnlessStopped(flusherWake_, left * 1'000'000);
      lock.lock();
    }
    flusherKick_ = false;
    lock.unlock();
    if (shuttingDown_.load()) break;
    CheckAndForceFlush(env);
  }
  if (env != nullptr) DetachThreadFromJVM();
}

}  // namespace tesk
