// The producer's topics by full name: 127 chains chosen by MurmurHash64A of
// the name (seed 0x7fffffff), walked bucket by bucket and, within a chain,
// in the order the names came. What walks the table (flushes, the count of
// buffered partitions, refresh and pruning passes) meets the topics in that
// order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {

class ProducerTopicEntry;

constexpr size_t kProducerTableBuckets = 127;

// The chain of `name` in a producer's table of 127 buckets.
size_t ProducerTableBucket(std::string_view name);

class ProducerTopicTable {
 public:
  using Node = std::pair<std::string, ProducerTopicEntry *>;

  class iterator {
   public:
    Node &operator*() const { return (*buckets_)[bucket_][index_]; }
    Node *operator->() const { return &**this; }
    iterator &operator++() {
      ++index_;
      Settle();
      return *this;
    }
    bool operator==(const iterator &o) const {
      return bucket_ == o.bucket_ && index_ == o.index_;
    }
    bool operator!=(const iterator &o) const { return !(*this == o); }

   private:
    friend class ProducerTopicTable;
    iterator(std::vector<std::vector<Node>> *buckets, size_t bucket, size_t index)
        : buckets_(buckets), bucket_(bucket), index_(index) {
      Settle();
    }
    // Moves past the ends of chains to the next node (or the end).
    void Settle() {
      while (bucket_ < buckets_->size() && index_ >= (*buckets_)[bucket_].size()) {
        ++bucket_;
        index_ = 0;
      }
    }
    std::vector<std::vector<Node>> *buckets_;
    size_t bucket_;
    size_t index_;
  };

  ProducerTopicTable() : buckets_(kProducerTableBuckets) {}

  iterator begin() { return iterator(&buckets_, 0, 0); }
  iterator end() { return iterator(&buckets_, buckets_.size(), 0); }
  iterator find(std::string_view name);
  // Enters a name not in the table yet.
  void emplace(std::string name, ProducerTopicEntry *entry);
  void erase(iterator it);
  void erase(std::string_view name);
  size_t size() const { return size_; }
  void swap(ProducerTopicTable &other) {
    buckets_.swap(other.buckets_);
    std::swap(size_, other.size_);
  }

 private:
  std::vector<std::vector<Node>> buckets_;
  size_t size_ = 0;
};

}  // namespace tesk
