#include "async/async_open_file.h"

namespace tesk {

void AsyncOpenFile::WriteStarted() {
  std::lock_guard<std::mutex> lock(writeLock_);
  ++writesInFlight_;
}

void AsyncOpenFile::WriteEnded(int32_t error) {
  std::lock_guard<std::mutex> lock(writeLock_);
  if (error != 0 && writeBehindError_ == 0) writeBehindError_ = error;
  if (--writesInFlight_ == 0) writesDone_.notify_all();
}

int32_t AsyncOpenFile::DrainWrites() {
  std::unique_lock<std::mutex> lock(writeLock_);
  writesDone_.wait(lock, [this] { return writesInFlight_ == 0; });
  const int32_t error = writeBehindError_;
  writeBehindError_ = 0;
  return error;
}

void AsyncOpenFile::ChunkWritten(const fs::FidMsg &chunk) {
  std::lock_guard<std::mutex> lock(writeLock_);
  for (const fs::FidMsg &known : writtenChunks_) {
    if (known.cid() == chunk.cid() && known.cinum() == chunk.cinum() &&
        known.uniq() == chunk.uniq()) {
      return;
    }
  }
  writtenChunks_.push_back(chunk);
}

std::vector<fs::FidMsg> AsyncOpenFile::WrittenChunks() {
  std::lock_guard<std::mutex> lock(writeLock_);
  return writtenChunks_;
}

}  // namespace tesk
