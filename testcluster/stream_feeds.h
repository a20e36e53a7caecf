// The streams of the simulated cluster: feeds kept as tablets of a
// stream's table, each a key range with its rows (a key and family
// payloads, kept opaque) and the statistics its stream server reports.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tesk {
namespace testcluster {

struct SimFeedRow {
  std::string key;
  std::vector<std::pair<int32_t, std::string>> families;  // id, payload
};

struct SimFeedTablet {
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
  std::string startKey;
  std::string endKey;  // empty: open to the end
  std::vector<SimFeedRow> rows;
  // The statistics of the tablet's part of a range (none when !hasStats).
  bool hasStats = true;
  int64_t counter1 = 0;
  int64_t counter2 = 0;
  int64_t firstValue = 0;
  int64_t lastValue = 0;
  bool hasTimeRange = false;
  int64_t minTime = 0;
  int64_t maxTime = 0;
};

class StreamFeeds {
 public:
  void AddTablet(const SimFeedTablet &tablet);
  // The tablet with that file id; false when there is none.
  bool Find(uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out) const;
  // Message fetches answer with their row data sealed with this key.
  void EncryptFetches(const std::string &key);
  std::string fetchKey() const;
  // Announce this many bytes more than the rows hold (a broken reply).
  void SkewFetchLength(int32_t bytes);
  int32_t fetchLengthSkew() const;
  int64_t NextProducerId();

 private:
  mutable std::mutex mutex_;
  std::vector<SimFeedTablet> tablets_;
  std::string fetchKey_;
  int32_t fetchLengthSkew_ = 0;
  int64_t nextProducerId_ = 1000;
};

}  // namespace testcluster
}  // namespace tesk
