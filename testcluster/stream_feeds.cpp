#include "testcluster/stream_feeds.h"

namespace tesk {
namespace testcluster {

void StreamFeeds::AddTablet(const SimFeedTablet &tablet) {
  std::lock_guard<std::mutex> lock(mutex_);
  tablets_.push_back(tablet);
}

bool StreamFeeds::Find(uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SimFeedTablet &t : tablets_) {
    if (t.cid == cid && t.cinum == cinum && t.uniq == uniq) {
      *out = t;
      return true;
    }
  }
  return false;
}

void StreamFeeds::EncryptFetches(const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetchKey_ = key;
}

std::string StreamFeeds::fetchKey() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetchKey_;
}

void StreamFeeds::SkewFetchLength(int32_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  fetchLengthSkew_ = bytes;
}

int32_t StreamFeeds::fetchLengthSkew() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fetchLengthSkew_;
}

int64_t StreamFeeds::NextProducerId() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nextProducerId_++;
}

}  // namespace testcluster
}  // namespace tesk
