// Compression jobs for code on dispatcher threads: a job runs at once on the
// calling thread, or, when offload threads run and the job is large, on one
// of up to five offload threads (CPU slots 15 to 19), its callback then
// returning to the caller's slot. The callback receives the job's result.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "platform/compression/offload_dispatch.h"
#include "platform/compression/work_area.h"

namespace google::protobuf {
class MessageLite;
}

namespace tesk::fs {
class Key;
class Security;
}  // namespace tesk::fs

namespace tesk {

constexpr int kMaxOffloadThreads = 5;
constexpr int kFirstOffloadCpu = 15;
constexpr int kOffloadCallerSlots = 31;
// Jobs at most this large run at once even when offload threads run.
constexpr int kOffloadMinimumLength = 16384;

using OffloadFunction = void (*)(void *argument, CompressionWorkArea *area);

struct CompressionOffload {
  int32_t instance = 0;
  int32_t threadCount = 0;
  uint8_t flag = 0;
  char name[17] = {};
  uint64_t roundRobin[kOffloadCallerSlots] = {};
};

// One job; it belongs to its submitter again once the callback runs.
struct CompressionJob {
  bool compress = false;
  bool verifyChecksum = false;
  int32_t type = 0;
  int32_t result = 0;
  uint8_t *data = nullptr;  // compression input, decompression output,
  int32_t dataLength = 0;   // or serialisation buffer
  const struct iovec *pieces = nullptr;
  int32_t pieceCount = 0;
  uint16_t *compressedLength = nullptr;
  uint32_t *checksum = nullptr;
  uint32_t expectedChecksum = 0;
  OffloadCallback callback = nullptr;
  void *userData = nullptr;
  OffloadFunction function = nullptr;
  void *argument = nullptr;
  const google::protobuf::MessageLite *message = nullptr;
  uint32_t *serializedSize = nullptr;
  // A cipher job: bit 0 of cipherFlags asks for encryption, else the
  // input is decrypted; the buffer form is used unless pieces are given.
  bool cipher = false;
  uint8_t cipherFlags = 0;
  fs::Security *security = nullptr;
  const fs::Key *key = nullptr;
  const uint8_t *cipherInput = nullptr;
  int32_t cipherInputLength = 0;
  struct iovec *cipherInputPieces = nullptr;
  int32_t cipherInputCount = 0;
  uint8_t *cipherOutput = nullptr;
  int32_t cipherOutputLength = 0;
  struct iovec *cipherOutputPieces = nullptr;
  int32_t cipherOutputCount = 0;
  int *cipherOutLength = nullptr;
  uint16_t callerCpu = 0;
  uint64_t delayMs = 0;
  uint64_t context = 0;
  OffloadWorkItem workItem;
};

// Starts min(count, 5) offload threads on slots 15.. of `instance` through
// the installed dispatcher; returns how many run (0 without a dispatcher).
int StartCompressionOffloadThreads(CompressionOffload *offload, int count,
                                   const char *name, int instance,
                                   uint8_t flag);

// Result: that of CompressBuffer (0 or negative).
void OffloadCompress(CompressionOffload *offload, int type,
                     const uint8_t *input, int length,
                     const struct iovec *pieces, int count,
                     uint16_t *compressedLength, uint32_t *checksum,
                     OffloadCallback callback, void *userData,
                     CompressionJob *job);

// Result: 0, or the error number (positive) of a failed DecompressIov.
void OffloadDecompress(CompressionOffload *offload, int type,
                       const struct iovec *pieces, int count, uint8_t *output,
                       int outputLength, OffloadCallback callback,
                       void *userData, CompressionJob *job);

// As OffloadDecompress, but 52 without decompressing when the checksum of
// the input pieces differs from `expectedChecksum`.
void OffloadDecompressVerified(CompressionOffload *offload, int type,
                               const struct iovec *pieces, int count,
                               uint8_t *output, int outputLength,
                               uint32_t expectedChecksum,
                               OffloadCallback callback, void *userData,
                               CompressionJob *job);

// Encrypts (or decrypts) with `key` through `security`; offloaded when the
// input is longer than kOffloadMinimumLength. Result: that of
// Security::Encrypt or Security::Decrypt, the output length in `outLength`.
void OffloadCipher(CompressionOffload *offload, bool encrypt, fs::Security *security,
                   const fs::Key *key, const uint8_t *input, int inputLength,
                   uint8_t *output, int outputLength, int *outLength,
                   OffloadCallback callback, void *userData, CompressionJob *job);
void OffloadCipher(CompressionOffload *offload, bool encrypt, fs::Security *security,
                   const fs::Key *key, struct iovec *input, int inputCount,
                   struct iovec *output, int outputCount, int *outLength,
                   OffloadCallback callback, void *userData, CompressionJob *job);

// Result: 12 when the message does not fit `bufferLength`, else 0 with the
// message serialised into `buffer` and its size in `serializedSize`.
void OffloadSerialize(CompressionOffload *offload,
                      const google::protobuf::MessageLite *message,
                      uint8_t *buffer, int bufferLength,
                      uint32_t *serializedSize, OffloadCallback callback,
                      void *userData, CompressionJob *job);

// Runs function(argument, work area); result 0.
void OffloadRun(CompressionOffload *offload, void *argument,
                OffloadFunction function, OffloadCallback callback,
                void *userData, CompressionJob *job);

// As OffloadRun, after `delayMs` (waited on the library clock when the job
// runs at once).
void OffloadRunDelayed(CompressionOffload *offload, uint64_t delayMs,
                       void *argument, OffloadFunction function,
                       OffloadCallback callback, void *userData,
                       CompressionJob *job);

// Jobs handed to offload threads and not finished yet.
uint64_t PendingOffloadJobs();

}  // namespace tesk
