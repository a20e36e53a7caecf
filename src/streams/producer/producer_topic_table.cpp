/*
 * Implements lookup, insertion and removal for the topic table; each operation hashes the name to
 * one chain and searches or changes only that chain, and none of them locks or touches an entry's
 * reference count.
 */
#include "streams/producer/producer_topic_table.h"

#include "rpc/runtime/murmur_hash.h"

namespace tesk {

size_t ProducerTableBucket(std::string_view name) {
  return MurmurHash64A(name.data(), static_cast<int32_t>(name.size()), 0x7fffffff) %
         kProducerTableBuckets;
}

ProducerTopicTable::iterator ProducerTopicTable::find(std::string_view name) {
  const size_t bucket = ProducerTableBucket(name);
  const std::vector<Node> &chain = buckets_[bucket];
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].first == name) return iterator(&buckets_, bucket, i);
  }
  return end();
}

// Does not look for a duplicate: a second node of the same name would stay hidden behind the
// first.
void ProducerTopicTable::emplace(std::string name, ProducerTopicEntry *entry) {
  std::vector<Node> &chain = buckets_[ProducerTableBucket(name)];
  chain.emplace_back(std::move(name), entry);
  ++size_;
}

void ProducerTopicTable::erase(iterator it) {
  std::vector<Node> &chain = buckets_[it.bucket_];
  chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(it.index_));
  --size_;
}

void ProducerTopicTable::erase(std::string_view name) {
  iterator it = find(name);
  if (it != end()) erase(it);
}

}  // namespace tesk
