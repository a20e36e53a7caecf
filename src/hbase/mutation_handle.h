// A mutation: a put, delete, increment or append of one row. Bufferable
// puts and deletes finish when their put buffer is written; the progress
// record joins the two reports (every part buffered, write finished) that
// end it.
#pragma once

#include <cstdint>
#include <mutex>

#include "hbase/handles.h"
#include "table/c/c_increment.h"
#include "table/c/c_put.h"
#include "tesk/hbase.h"

namespace tesk {

enum HbMutationType : int32_t {
  kMutationPut = 1,
  kMutationAppend = 2,
  kMutationIncrement = 3,
  kMutationDelete = 4,
  kMutationObjectStorePut = 5,
  kMutationObjectStoreDelete = 7,
};

class TeskDBMutationHandle : public TeskDBOpHandle {
 public:
  // Null row object for a type outside HbMutationType.
  TeskDBMutationHandle(const uint8_t *key, uint64_t keyLength, int32_t type);
  ~TeskDBMutationHandle() override;
  void Run() override;
  void OnSubmit() override;
  void OnRequeue(bool addExpectedPart) override;

  // Progress reports of the put path: one part buffered, or the write
  // finished with `status`. The report that completes both delivers (from
  // the high-priority pool when it is made on the program's thread).
  void OnMutationProgress(bool finished, int status, bool onCaller = false);
  // The put path's completion of the row's write.
  void OnWriteDone(int status);
  // Whether the send puts the row into its put buffer itself (a put or
  // delete): its order among the program's mutations is then the order
  // of the sends.
  bool WritesOnCaller() const;
  // On the program's thread, after a counted submission: the row into its
  // put buffer and the progress reported.
  void WriteFromCaller();

  TeskCPut *put() const { return static_cast<TeskCPut *>(row); }
  TeskCIncrement *increment() const { return static_cast<TeskCIncrement *>(row); }
  bool IsPutFamily() const { return type != kMutationIncrement; }

  const int32_t type;
  TeskCMutation *row = nullptr;
  bool bufferable = true;
  hb_mutation_cb callback = nullptr;
  void *userData = nullptr;

  std::mutex progressMutex;
  uint32_t flags = 0;  // bit 0: every part buffered; bit 1: write finished
  int32_t status = 0;
  uint8_t expectedParts = 0;
  uint8_t bufferedParts = 0;
  uint8_t writeDone = 0;
  // Set when the delivery was handed to the high-priority pool.
  bool deliverPending = false;

 private:
  // Puts the row into the table's put buffers (flushing them when it is
  // not bufferable): whether they took it, `*err` the put path's answer.
  bool EnterPutBuffer(int *err);
  // Whether the program receives the row object's result.
  bool ProducesResult() const;
  void Deliver(int status);
};

inline TeskDBMutationHandle *AsMutation(hb_mutation_t m) {
  return reinterpret_cast<TeskDBMutationHandle *>(m);
}

}  // namespace tesk
