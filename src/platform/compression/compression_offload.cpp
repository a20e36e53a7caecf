/*
 * Runs compression, cipher, serialisation and plain function jobs, either on the calling thread or
 * on an offload thread. Each entry point resets the caller's CompressionJob, fills the fields of
 * its kind and passes it to Submit, which picks the place. RunJob then tells the kind from the
 * fields that are set, and the result goes into the job and to the callback. Offloaded jobs are
 * tallied per CPU slot in counters that Submit raises and OffloadRunner lowers. The job and the
 * buffers it points to must stay valid until the job has finished.
 */
#include "platform/compression/compression_offload.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/clock_lease.h"
#include "platform/compression/compression.h"
#include "platform/compression/xor_checksum.h"
#include "platform/error_numbers.h"
#include "security/security.h"

namespace tesk {

namespace {

// Positive, as decompression jobs report errors; a mismatch gives the same number as a chunk that
// decodes short.
constexpr int32_t kChecksumMismatch = kInvalidExchange;
constexpr int32_t kNoRoom = kNoMemory;

// Index 0 is CPU slot 15. The counters are shared by all CompressionOffload objects, and atomic
// because submitting threads raise them while offload threads lower them.
std::atomic<uint64_t> pending[kMaxOffloadThreads];

uint32_t PiecesChecksum(const struct iovec *pieces, int count) {
  uint32_t sum = 0;
  size_t position = 0;
  for (int i = 0; i < count; ++i) {
    const auto *base = static_cast<const uint8_t *>(pieces[i].iov_base);
    const size_t length = static_cast<uint32_t>(pieces[i].iov_len);
    // Positions run on across pieces, as in the checksum that LZF::Compress stores. The base is
    // moved back to match: with pieces of 100 and 50 bytes, the second call gets base - 100,
    // position 100 and length 50, and so starts at that piece's first byte.
    sum ^= ComputeXorChecksum(base - position, position, length);
    position += length;
  }
  return sum;
}

// Passes the result of the security object on unchanged, without the sign change that
// decompression results get in RunJob.
int32_t RunCipher(const CompressionJob &job) {
  const bool encrypt = (job.cipherFlags & 1) != 0;
  if (job.cipherInputPieces != nullptr) {
    return encrypt ? job.security->Encrypt(job.key, job.cipherInputPieces, job.cipherInputCount,
                                           job.cipherOutputPieces, job.cipherOutputCount,
                                           job.cipherOutLength)
                   : job.security->Decrypt(job.key, job.cipherInputPieces, job.cipherInputCount,
                                           job.cipherOutputPieces, job.cipherOutputCount,
                                           job.cipherOutLength);
  }
  return encrypt ? job.security->Encrypt(job.key, job.cipherInput, job.cipherInputLength,
                                         job.cipherOutput, job.cipherOutputLength,
                                         job.cipherOutLength)
                 : job.security->Decrypt(job.key, job.cipherInput, job.cipherInputLength,
                                         job.cipherOutput, job.cipherOutputLength,
                                         job.cipherOutLength);
}

// The order of the tests decides the kind: cipher, function, message, compression, and
// decompression when nothing else is set. A new kind needs its own marker, tested before the
// fall-through at the end.
int32_t RunJob(CompressionJob *job, CompressionWorkArea *area) {
  if (job->cipher) return RunCipher(*job);
  if (job->function != nullptr) {
    job->function(job->argument, area);
    return 0;
  }
  if (job->message != nullptr) {
    // ByteSizeLong also caches the sizes that SerializeWithCachedSizesToArray relies on, so the
    // message must not change between the two calls. A negative dataLength counts as 0 instead of
    // turning into a huge size_t; when the message does not fit, neither the buffer nor
    // serializedSize is written.
    const size_t size = job->message->ByteSizeLong();
    if (size > static_cast<size_t>(std::max(job->dataLength, 0))) return kNoRoom;
    job->message->SerializeWithCachedSizesToArray(job->data);
    if (job->serializedSize != nullptr)
      *job->serializedSize = static_cast<uint32_t>(size);
    return 0;
  }
  if (job->compress)
    return CompressBuffer(job->type, job->data, job->dataLength, job->pieces,
                          job->pieceCount, job->compressedLength,
                          job->checksum, area);
  if (job->verifyChecksum &&
      PiecesChecksum(job->pieces, job->pieceCount) != job->expectedChecksum)
    return kChecksumMismatch;
  const int result = DecompressIov(job->type, job->pieces, job->pieceCount,
                                   job->data, job->dataLength, area);
  // DecompressIov returns a length or a negative error; the job reports only success or the error
  // number, so 8192 becomes 0 and -52 becomes 52.
  return result < 0 ? -result : 0;
}

// On an offload thread: runs the job and sends the result to the caller.
void OffloadRunner(void *userData, int32_t) {
  auto *job = static_cast<CompressionJob *>(userData);
  OffloadDispatch *dispatch = GetOffloadDispatch();
  // The slot of the thread running this job, which is the one Submit counted it under, also for
  // delayed jobs.
  const int slot = dispatch->CallerCpu() - kFirstOffloadCpu;
  // Lives on this thread's stack and ends with the job, so a job function must not keep the
  // pointer.
  CompressionWorkArea area;
  job->result = RunJob(job, &area);
  // Once the callback is dispatched the job may already be back with its submitter and reused, so
  // nothing below may touch it. The count drops only afterwards, so PendingOffloadJobs can still
  // include a job whose callback is running.
  if (job->callback != nullptr)
    dispatch->DispatchToCpu(job->callerCpu, job->callback, job->userData,
                            job->result, job->context, &job->workItem);
  if (slot >= 0 && slot < kMaxOffloadThreads) --pending[slot];
}

// On an offload thread: puts a delayed job on that thread's timers.
void TimerPlacer(void *userData, int32_t) {
  auto *job = static_cast<CompressionJob *>(userData);
  // The timer is added from the thread that is to run the job, which is why a delayed job takes
  // this extra hop. The delay starts here, not at submission.
  GetOffloadDispatch()->DispatchAddTimer(job->delayMs, OffloadRunner, job, 0,
                                         job->context, &job->workItem);
}

// Chooses between running the job now and handing it to an offload thread. In the first case the
// callback has already run, on the caller's stack, when this returns, so callers must be ready for
// that before they submit.
void Submit(CompressionOffload *offload, CompressionJob *job, bool large) {
  OffloadDispatch *dispatch = GetOffloadDispatch();
  const bool offloaded = large && offload != nullptr && offload->threadCount > 0;
  if (!offloaded) {
    // This blocks the calling thread for the whole delay; 5 ms become 5000000 ns.
    if (job->delayMs > 0)
      LeasedSleepNanos(static_cast<int64_t>(job->delayMs) * 1000000);
    job->result = RunJob(job, GetCompressionWorkArea());
    if (job->callback != nullptr) job->callback(job->userData, job->result);
    return;
  }
  const uint16_t caller = dispatch->CallerCpu();
  job->callerCpu = caller;
  // Each caller slot advances its own counter, so callers spread their jobs independently. With
  // three threads, a caller's first jobs go to slots 16, 17, 15 and then 16 again.
  const uint64_t k = ++offload->roundRobin[caller % kOffloadCallerSlots];
  const int target =
      kFirstOffloadCpu + static_cast<int>(k % offload->threadCount);
  const bool onOffloadThread =
      caller >= kFirstOffloadCpu &&
      caller < kFirstOffloadCpu + offload->threadCount;
  if (job->delayMs > 0 && onOffloadThread) {
    // The job stays on this thread's timers, so it is counted here.
    ++pending[caller - kFirstOffloadCpu];
    dispatch->DispatchAddTimer(job->delayMs, OffloadRunner, job, 0,
                               job->context, &job->workItem);
    return;
  }
  // Counted before the dispatch: the job could otherwise finish first, and its decrement would
  // wrap the unsigned counter below zero.
  ++pending[target - kFirstOffloadCpu];
  if (job->delayMs == 0) {
    dispatch->DispatchToCpu(target, OffloadRunner, job, 0, job->context,
                            &job->workItem);
  } else {
    dispatch->DispatchToCpu(target, TimerPlacer, job, 0, job->context,
                            &job->workItem);
  }
}

// Clears every field, so that markers left from an earlier use cannot send RunJob down the wrong
// branch. The embedded work item is cleared too, so the job must not be in flight.
CompressionJob *Fresh(CompressionJob *job, OffloadCallback callback,
                      void *userData) {
  *job = CompressionJob{};
  job->callback = callback;
  job->userData = userData;
  return job;
}

// A decompression of `pieces` into `output`.
CompressionJob *FreshDecompress(CompressionJob *job, OffloadCallback callback, void *userData,
                                int type, const struct iovec *pieces, int count,
                                uint8_t *output, int outputLength) {
  Fresh(job, callback, userData);
  job->type = type;
  job->data = output;
  job->dataLength = outputLength;
  job->pieces = pieces;
  job->pieceCount = count;
  return job;
}

// An encryption or decryption with `key`, its output length told in `outLength`.
CompressionJob *FreshCipher(CompressionJob *job, OffloadCallback callback, void *userData,
                            bool encrypt, fs::Security *security, const fs::Key *key,
                            int *outLength) {
  Fresh(job, callback, userData);
  job->cipher = true;
  job->cipherFlags = encrypt ? 1 : 0;
  job->security = security;
  job->key = key;
  job->cipherOutLength = outLength;
  return job;
}

}  // namespace

int StartCompressionOffloadThreads(CompressionOffload *offload, int count,
                                   const char *name, int instance,
                                   uint8_t flag) {
  *offload = CompressionOffload{};
  offload->instance = instance;
  offload->flag = flag;
  // Copies at most 16 characters; the reset above left the 17th byte zero, so a longer name is cut
  // but still terminated.
  if (name != nullptr)
    std::strncpy(offload->name, name, sizeof offload->name - 1);
  OffloadDispatch *dispatch = GetOffloadDispatch();
  // A count of 9 starts at most 5 threads, and a negative one starts none.
  const int wanted = std::clamp(count, 0, kMaxOffloadThreads);
  for (int i = 0; i < wanted; ++i) {
    pending[i] = 0;
    // Stopping at the first failure keeps the running slots contiguous from 15, which Submit's
    // modulo choice of a target depends on.
    if (!dispatch->StartDispatcherThread(instance, kFirstOffloadCpu + i)) break;
    offload->threadCount = i + 1;
  }
  return offload->threadCount;
}

void OffloadCompress(CompressionOffload *offload, int type,
                     const uint8_t *input, int length,
                     const struct iovec *pieces, int count,
                     uint16_t *compressedLength, uint32_t *checksum,
                     OffloadCallback callback, void *userData,
                     CompressionJob *job) {
  Fresh(job, callback, userData);
  job->compress = true;
  job->type = type;
  // The cast only lets input share the data field; a compression job hands it to CompressBuffer as
  // const.
  job->data = const_cast<uint8_t *>(input);
  job->dataLength = length;
  job->pieces = pieces;
  job->pieceCount = count;
  job->compressedLength = compressedLength;
  job->checksum = checksum;
  Submit(offload, job, length > kOffloadMinimumLength);
}

void OffloadDecompress(CompressionOffload *offload, int type,
                       const struct iovec *pieces, int count, uint8_t *output,
                       int outputLength, OffloadCallback callback,
                       void *userData, CompressionJob *job) {
  FreshDecompress(job, callback, userData, type, pieces, count, output, outputLength);
  Submit(offload, job, outputLength > kOffloadMinimumLength);
}

void OffloadDecompressVerified(CompressionOffload *offload, int type,
                               const struct iovec *pieces, int count,
                               uint8_t *output, int outputLength,
                               uint32_t expectedChecksum,
                               OffloadCallback callback, void *userData,
                               CompressionJob *job) {
  FreshDecompress(job, callback, userData, type, pieces, count, output, outputLength);
  job->verifyChecksum = true;
  job->expectedChecksum = expectedChecksum;
  // Offloaded whatever the length, unlike OffloadDecompress; the checksum pass and the
  // decompression then run in the same job.
  Submit(offload, job, true);
}

void OffloadCipher(CompressionOffload *offload, bool encrypt, fs::Security *security,
                   const fs::Key *key, const uint8_t *input, int inputLength,
                   uint8_t *output, int outputLength, int *outLength,
                   OffloadCallback callback, void *userData, CompressionJob *job) {
  FreshCipher(job, callback, userData, encrypt, security, key, outLength);
  job->cipherInput = input;
  job->cipherInputLength = inputLength;
  job->cipherOutput = output;
  job->cipherOutputLength = outputLength;
  // The comparison is strict: 16384 bytes run at once, 16385 are offloaded.
  Submit(offload, job, inputLength > kOffloadMinimumLength);
}

void OffloadCipher(CompressionOffload *offload, bool encrypt, fs::Security *security,
                   const fs::Key *key, struct iovec *input, int inputCount,
                   struct iovec *output, int outputCount, int *outLength,
                   OffloadCallback callback, void *userData, CompressionJob *job) {
  FreshCipher(job, callback, userData, encrypt, security, key, outLength);
  job->cipherInputPieces = input;
  job->cipherInputCount = inputCount;
  job->cipherOutputPieces = output;
  job->cipherOutputCount = outputCount;
  uint64_t total = 0;
  // The total decides, not the largest piece: three pieces of 8192 bytes make 24576 and are
  // offloaded, two make 16384 and run at once.
  for (int i = 0; i < inputCount; ++i) total += input[i].iov_len;
  Submit(offload, job, total > static_cast<uint64_t>(kOffloadMinimumLength));
}

void OffloadSerialize(CompressionOffload *offload,
                      const google::protobuf::MessageLite *message,
                      uint8_t *buffer, int bufferLength,
                      uint32_t *serializedSize, OffloadCallback callback,
                      void *userData, CompressionJob *job) {
  Fresh(job, callback, userData);
  job->message = message;
  job->data = buffer;
  job->dataLength = bufferLength;
  job->serializedSize = serializedSize;
  // The message is measured and written when the job runs, so it must stay unchanged until then.
  Submit(offload, job, true);
}

void OffloadRun(CompressionOffload *offload, void *argument,
                OffloadFunction function, OffloadCallback callback,
                void *userData, CompressionJob *job) {
  Fresh(job, callback, userData);
  job->function = function;
  job->argument = argument;
  Submit(offload, job, true);
}

void OffloadRunDelayed(CompressionOffload *offload, uint64_t delayMs,
                       void *argument, OffloadFunction function,
                       OffloadCallback callback, void *userData,
                       CompressionJob *job) {
  Fresh(job, callback, userData);
  job->function = function;
  job->argument = argument;
  // A delay of 0 makes this the same as OffloadRun.
  job->delayMs = delayMs;
  Submit(offload, job, true);
}

// Jobs run on the calling thread are not counted. The counters are read one after another, so the
// total is no single snapshot while jobs come and go.
uint64_t PendingOffloadJobs() {
  uint64_t total = 0;
  for (const auto &count : pending) total += count.load();
  return total;
}

}  // namespace tesk
