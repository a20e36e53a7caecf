// The producer's handles in the stream C API: the record a C program sends,
// which carries its C callback, and the checks of producer handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "streams/producer/producer_record.h"
#include "streams/producer/record_memory.h"
#include "tesk/streams.h"

namespace tesk {

class TolvanProducer;

// A C program's record: its C callback and context are kept for the send
// in flight, so that completing it needs nothing allocated per send. Its
// handle is a slot of ProducerRecordSlots(): a program may hold millions of
// records, and checking one costs the same whatever their number. Its
// memory comes from the making thread's cache of record blocks, so a
// record destroyed in its callback on a library thread goes back there.
class CProducerRecord : public ProducerRecordC {
 public:
  using ProducerRecordC::ProducerRecordC;

  static void *operator new(size_t size) {
    void *block = record_memory::Take(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return record_memory::Take(size);
  }
  static void operator delete(void *block) noexcept { record_memory::Give(block); }
  static void operator delete(void *block, const std::nothrow_t &) noexcept {
    record_memory::Give(block);
  }

  // The producer's completion of a C record: forwards to its C callback.
  static void Complete(int32_t error, ProducerRecordCommon *record, int32_t partition,
                       int64_t offset, void *context);

  streams_producer_cb callback = nullptr;
  void *context = nullptr;
  streams_producer_record_t handle = nullptr;
};
static_assert(sizeof(CProducerRecord) <= record_memory::kBlockBytes,
              "a C record fits a record block");

// The producer behind a checked handle: `wrongKindLine` when it is none.
TolvanProducer *ProducerOf(const void *producer, const char *wrongKindLine);
// The record behind a checked handle: "Invalid streams_producer_record_t\n"
// when it is none.
CProducerRecord *ProducerRecordOf(const void *record);

}  // namespace tesk
