// Arrays the stream C API hands to the caller, allocated with malloc() so
// that the caller frees them with free(); null when there is nothing to
// hand (or no memory).
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tesk/streams.h"

namespace tesk {

class TolvanTopicFeed;

// An array of zero-terminated copies; the caller frees each and the array.
char **MallocTexts(const std::vector<std::string> &texts);
// Frees what MallocTexts made.
void FreeTexts(char **texts, size_t count);
// The handles of `partitions` (now the caller's), registered.
streams_topic_partition_t *MallocPartitionHandles(const std::vector<TolvanTopicFeed *> &partitions);
template <class T>
T *MallocCopy(const std::vector<T> &values) {
  if (values.empty()) return nullptr;
  T *copy = static_cast<T *>(std::malloc(sizeof(T) * values.size()));
  if (copy != nullptr) std::memcpy(copy, values.data(), sizeof(T) * values.size());
  return copy;
}

}  // namespace tesk
