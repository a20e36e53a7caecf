// The document of one message row: the records of one batch under "m"
// (key "k", value "v", headers "h", time delta "d" to the batch's newest
// time stamp), their count "c", the producer's client id "p", an
// idempotent producer's id "i" and batch sequence "s", the time-stamp type
// "t", and "expireIdProd" on a batch that expires its producer id. Field
// names come from StreamVocabulary().
//
// The document is written straight from the batch, in the bytes the
// document codec gives the same fields set one by one on a tree (members
// by name, each stamped with create and update times, array elements by
// associative index), without building the tree.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_numbers.h"
#include "rowfmt/doc_value.h"

namespace tesk {

class Arena;
class ProducerRecordBatch;

struct MessageRowProducer {
  const std::string *clientId = nullptr;
  bool idempotent = false;
};

// A batch's uncompressed document, sized once (each record's size kept in
// the arena) and then written. The batch must not change in between.
class MessageRowWriter {
 public:
  MessageRowWriter(Arena *arena, ProducerRecordBatch *batch, const MessageRowProducer &producer);
  // 0; 12 when the arena had no memory, 22 when the document would not
  // fit in 32 bits.
  int error() const { return error_; }
  uint32_t size() const { return size_; }
  // Writes the document into `out`, which holds size() bytes (when
  // error() is 0).
  void Write(uint8_t *out) const;

 private:
  ProducerRecordBatch *batch_;
  MessageRowProducer producer_;
  uint32_t *recordSizes_ = nullptr;  // of each record's map
  uint64_t messagesSize_ = 0;
  bool expires_ = false;  // a record is an expiry marker
  uint32_t size_ = 0;
  int error_ = kInvalid;
};

// The batch's document in its stored form, from the arena, compressed with
// `compression` unless that is the no-compression type: 0 or an error.
int EncodeMessageRow(Arena *arena, ProducerRecordBatch *batch, const MessageRowProducer &producer,
                     uint32_t compression, DocBytes *out);

// The delta field of a record `behind` ms older than its batch's newest:
// a byte below 128, else its low 16 bits as a short. True for a byte.
bool MessageTimeDelta(int64_t newest, int64_t recordTime, int16_t *delta);

}  // namespace tesk
