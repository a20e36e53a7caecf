/*
 * Builds the malloc'd arrays that the C API gives its callers, either complete or null, releasing
 * whatever was gathered when memory runs out.
 */
#include "streams/capi/c_arrays.h"

#include "streams/capi/c_handles.h"
#include "streams/tolvan_topic_feed.h"

namespace tesk {

char **MallocTexts(const std::vector<std::string> &texts) {
  if (texts.empty()) return nullptr;
  auto **array = static_cast<char **>(std::calloc(texts.size(), sizeof(char *)));
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = static_cast<char *>(std::malloc(texts[i].size() + 1));
    if (array[i] == nullptr) {
      // Only the entries before i hold copies: a failure at i = 2 frees texts 0 and 1, then the
      // array.
      FreeTexts(array, i);
      return nullptr;
    }
    std::memcpy(array[i], texts[i].c_str(), texts[i].size() + 1);
  }
  return array;
}

void FreeTexts(char **texts, size_t count) {
  if (texts == nullptr) return;
  for (size_t i = 0; i < count; ++i) std::free(texts[i]);
  std::free(texts);
}

streams_topic_partition_t *MallocPartitionHandles(
    const std::vector<TolvanTopicFeed *> &partitions) {
  auto *array = static_cast<streams_topic_partition_t *>(
      partitions.empty() ? nullptr
                         : std::malloc(sizeof(streams_topic_partition_t) * partitions.size()));
  if (array == nullptr) {
    // The feeds are this function's to pass on or destroy, so without an array to carry them they
    // are deleted, and the caller must not touch them after a null result.
    for (TolvanTopicFeed *partition : partitions) delete partition;
    return nullptr;
  }
  for (size_t i = 0; i < partitions.size(); ++i) {
    array[i] = ToHandle<streams_topic_partition_t>(partitions[i]);
  }
  return array;
}

}  // namespace tesk
