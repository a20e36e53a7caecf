// Sequential reads of an open file through its page cache: pages are
// filled from the file server in runs, and each read queues the window
// after it on the read-ahead queue. Closing waits for the file's queued
// read-aheads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/data/page_cache.h"
#include "fs/data/read_ahead.h"

namespace tesk {

class DataPath;
class Inode;
class ReadAheadQueue;

class CachedFileReader : public ReadAheadTarget {
 public:
  static constexpr int32_t kPagesWithReadAhead = 160;
  static constexpr uint32_t kWindowPages = 16;

  // `queue` null: no read-ahead.
  CachedFileReader(DataPath *path, Inode *inode, ReadAheadQueue *queue,
                   int32_t pages = kPagesWithReadAhead);
  ~CachedFileReader();

  // Reads from the current position: bytes read or a negated error.
  int64_t Read(void *buffer, uint32_t length);
  void Seek(uint64_t position) { position_ = position; }
  // Waits for every queued read-ahead of the file.
  void Close();

  // Read-ahead worker side.
  void FillPages(const std::vector<CachePage *> &pages) override;
  void ReadAheadDone() override;

  PageCache &cache() { return cache_; }
  uint64_t readAheadsQueued() const { return readAheadsQueued_; }

 private:
  void QueueReadAhead(uint64_t offset);
  // Valid, filled at most 3 seconds ago and not written since through
  // this client at or before its last byte. Under the cache's mutex.
  bool PageFresh(const CachePage *page);

  DataPath *path_;
  Inode *inode_;
  ReadAheadQueue *queue_;
  PageCache cache_;
  uint64_t position_ = 0;
  std::mutex stateLock_;
  std::condition_variable raDrained_;
  int32_t pendingRa_ = 0;
  bool closed_ = false;
  uint64_t readAheadsQueued_ = 0;
};

}  // namespace tesk
