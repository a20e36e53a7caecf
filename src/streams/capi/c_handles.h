// The stream C API's handles and argument checks. A handle is the address
// of the object's TolvanMagic base, entered in the handle registry when it
// is handed out; a check looks it up with the kind expected, so a handle
// already destroyed is refused without being read. A failed check prints
// its line to the standard error stream and gives 22.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/error_numbers.h"
#include "streams/tolvan_magic.h"
#include "tesk/streams.h"

namespace tesk {

class ListenerImpl;
class TolvanTopicFeed;

constexpr int32_t kRefused = kInvalid;

template <class Handle>
Handle ToHandle(TolvanMagic *object) {
  if (object == nullptr) return nullptr;
  stream_handles::Register(object);
  return reinterpret_cast<Handle>(object);
}

template <class T, class Handle>
T *FromHandle(Handle handle) {
  return static_cast<T *>(
      static_cast<TolvanMagic *>(const_cast<void *>(reinterpret_cast<const void *>(handle))));
}

template <class Handle>
bool IsHandle(Handle handle, uint32_t magic) {
  return stream_handles::IsValid(reinterpret_cast<const void *>(handle), magic);
}

// Prints `line` (which ends with a newline) and gives 22.
inline int32_t Refuse(const char *line) {
  std::fputs(line, stderr);
  return kRefused;
}

// The elements of a partition array, in order, up to the first bad one:
// a handle that is not a live partition, or a negative id (refused with
// `negativeLine`). Those that pass get their short names made.
bool PartitionsPass(streams_topic_partition_t *partitions, uint32_t count,
                    const char *negativeLine);
// One partition handle (not null): its kind, then `negativeLine`.
bool PartitionPasses(const void *partition, const char *negativeLine);

// The consumer behind a checked handle: "consumer handle is NULL\n" or
// "Invalid streams_consumer_t\n" when it is none. The null check comes
// first in every function; the kind check after the other null checks.
bool ConsumerNotNull(const void *consumer);
ListenerImpl *ConsumerOf(const void *consumer);
// The consumer of a call that takes a partition array: the consumer's null
// check, the array's ("topic partition array is NULL\n" when null with a
// count), the consumer's kind, then the elements.
ListenerImpl *ConsumerWithPartitions(streams_consumer_t consumer,
                                     streams_topic_partition_t *partitions, uint32_t count,
                                     const char *negativeLine);

// The partitions behind checked handles.
std::vector<TolvanTopicFeed *> FeedsOf(streams_topic_partition_t *partitions, uint32_t count);

}  // namespace tesk
