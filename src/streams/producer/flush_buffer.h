// One flush of a send buffer on the process-wide flush queue: on a
// writer/flusher thread it opens the topic's stream, finds the tablet of
// the partition's rows, encodes every batch as one message row, writes
// them with one table put (retrying moved and stale tablets and busy
// servers), completes every record and hands the batches back.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "dbserver.pb.h"
#include "fs/data/flush_queue.h"
#include "platform/arena.h"
#include "streams/producer/producer_record.h"
#include "streams/producer/send_buffer.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class FennClient;
class TolvanProducer;
struct CachedStream;

// The put reply as the records' completion reads it.
class PutRunResults : public RunResults {
 public:
  explicit PutRunResults(const fs::PutResponse *response) : response_(response) {}
  int64_t FirstOffset(int run) const override;
  int32_t RunError(int run) const override;
  bool HasTimestamps() const override { return false; }
  int64_t Timestamp(int) const override { return -1; }

 private:
  const fs::PutResponse *response_;
};

class TolvanFlushBuffer : public WriteBuffer, public FlushRun {
 public:
  explicit TolvanFlushBuffer(TolvanProducer *producer);
  ~TolvanFlushBuffer() override;

  // Writes and completes the records (FlushWrite): always 0, the errors go
  // to the records.
  // Attaches the thread to the Java machine when its slot is empty.
  int32_t Flush(void **env) override;
  // Hands the batches back to the send buffer, which destroys this buffer.
  void Release(void *env) override;
  void Finish() override;

 private:
  int Init();
  int PreparePut();
  void AddBytes(const void *bytes, size_t length);
  int32_t FreeBatches();
  // The put and its retries: the records' error.
  int SendPut();

  TolvanProducer *const producer_;
  CachedStream *stream_ = nullptr;
  FennClient *client_ = nullptr;
  int openErr_ = 0;
  fs::PutRequest request_;
  fs::PutResponse response_;
  Arena arena_;
  uint8_t *encodeBuf_ = nullptr;
  size_t encodeCur_ = 0;
  size_t encoderMaxBufferSz_ = 0;
  std::vector<iovec> rowSlices_;
  fs::CredentialsMsg creds_;
  TabletEntry tablet_;
  int32_t familyId_ = 0;
};

}  // namespace tesk
