// The open file that the asynchronous API hands to its host: the file's
// client and inode (with the reference its open took), the caller's
// credentials for later reads, and the write-behind state: the writes in
// flight that a sync or close waits for, the first error of a write-behind
// write, kept until a sync or the close reports it, and the chunk ids the
// writes reached.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "async/work_area.h"
#include "common.pb.h"

namespace tesk {

class AsyncClient;
class Inode;

struct AsyncOpenFile {
  AsyncClient *client_ = nullptr;
  Inode *inode_ = nullptr;
  fs::FidMsg fid_;
  AsyncCredBlock asyncCreds_{0, -1, {}};

  // Write-behind writes of this file not finished yet, and the first error
  // one of them met (0: none) that no sync or close has reported.
  std::mutex writeLock_;
  std::condition_variable writesDone_;
  int32_t writesInFlight_ = 0;
  int32_t writeBehindError_ = 0;

  void WriteStarted();
  // Keeps `error` when it is the first, and wakes waiters at zero.
  void WriteEnded(int32_t error);
  // Waits until no write-behind write is in flight and takes the error
  // kept (it is reported once).
  int32_t DrainWrites();

  // The chunk ids writes through this file reached, which a sync confirms.
  void ChunkWritten(const fs::FidMsg &chunk);
  std::vector<fs::FidMsg> WrittenChunks();

 private:
  std::vector<fs::FidMsg> writtenChunks_;  // under writeLock_
};

}  // namespace tesk
