/*
 * Writes patterned files one after another and keeps, for each, how many bytes were taken and how
 * many a successful flush or close covered. Each Step moves a small state machine on: open a file,
 * write and flush one piece, or close a full file; a failed write or flush abandons the file
 * through GiveUp. Verify runs once stepping has ended and compares these records with what a new
 * connection reads.
 */
#include "hdfs_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace tesk::testing_restarts {

namespace {

constexpr size_t kPiece = 40000;
constexpr int kPieces = 4;

std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The xorshift state must not be 0, or it would stay 0. The seed is the file's index, so
  // neighbouring files differ and a mix-up of their contents shows.
  uint32_t x = 2463534242u + seed;
  for (char &c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x | 1);  // never 0, which a hole reads as
  }
  return out;
}

}  // namespace

HdfsWriter::HdfsWriter(std::string dir) : dir_(std::move(dir)) {
  fs_ = hdfsConnect("default", 0);
  if (fs_ && hdfsCreateDirectory(fs_, dir_.c_str()) != 0) {
    hdfsDisconnect(fs_);
    fs_ = nullptr;
  }
}

HdfsWriter::~HdfsWriter() {
  // The open file belongs to the connection, so it is closed before the disconnect.
  if (open_) hdfsCloseFile(fs_, open_);
  if (fs_) hdfsDisconnect(fs_);
}

template <typename Call>
auto HdfsWriter::Timed(CallCount *calls, const char *what, Call call) {
  return TimedCall(calls, &faults_, what, call);
}

void HdfsWriter::GiveUp(CallCount *calls) {
  ++failures_;
  // This must look at errno before the close below, because TimedCall clears it for the new call.
  if (errno == 0) faults_.push_back(files_.back().path + ": a call failed without errno");
  File &file = files_.back();
  if (Timed(calls, "close", [&] { return hdfsCloseFile(fs_, open_); }) == 0) {
    file.acked = file.written;
  }
  open_ = nullptr;
}

void HdfsWriter::Step(CallCount *calls) {
  if (!open_) {
    File file;
    file.path = dir_ + "/f" + std::to_string(files_.size());
    file.data = Pattern(kPiece * kPieces, static_cast<uint32_t>(files_.size()));
    // The record stays even when the open fails: its acked is 0, so Verify accepts a missing file,
    // and the grown count gives the next Step a new name.
    files_.push_back(file);
    open_ = Timed(calls, "open", [&] {
      return hdfsOpenFile(fs_, file.path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    });
    if (!open_) {
      ++failures_;
      if (errno == 0) faults_.push_back(file.path + ": open failed without errno");
    }
    return;
  }
  File &file = files_.back();
  // With four pieces of 40000 taken whole, written reaches 160000 after four Steps and the next
  // one closes: ten calls a file, with the open and the flushes.
  if (file.written == file.data.size()) {
    const int closed = Timed(calls, "close", [&] { return hdfsCloseFile(fs_, open_); });
    open_ = nullptr;
    if (closed == 0) {
      file.acked = file.written;
      file.closed = true;
    } else {
      ++failures_;
      if (errno == 0) faults_.push_back(file.path + ": close failed without errno");
    }
    return;
  }
  const tSize took = Timed(calls, "write", [&] {
    return hdfsWrite(fs_, open_, file.data.data() + file.written, static_cast<tSize>(kPiece));
  });
  if (took < 0) return GiveUp(calls);
  // Taken bytes count as written at once but as acked only after the flush, so acked never exceeds
  // written.
  file.written += static_cast<size_t>(took);
  if (Timed(calls, "flush", [&] { return hdfsFlush(fs_, open_); }) != 0) return GiveUp(calls);
  file.acked = file.written;
}

void HdfsWriter::Verify() {
  for (const std::string &fault : faults_) ADD_FAILURE() << fault;
  hdfsFS fresh = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fresh, nullptr) << errno;
  int closed = 0;
  for (const File &file : files_) {
    SCOPED_TRACE(file.path + ": " + std::to_string(file.acked) + " bytes told kept");
    closed += file.closed;
    hdfsFile in = hdfsOpenFile(fresh, file.path.c_str(), O_RDONLY, 0, 0, 0);
    if (!in) {
      EXPECT_EQ(file.acked, 0u) << "the file is gone: " << errno;
      continue;
    }
    std::string back;
    char buffer[65536];
    tSize n = 0;
    while ((n = hdfsRead(fresh, in, buffer, sizeof buffer)) > 0) back.append(buffer, n);
    EXPECT_EQ(n, 0) << "read failed: " << errno;
    EXPECT_EQ(hdfsCloseFile(fresh, in), 0);
    // Both length checks are fatal because the comparisons below index back and file.data by these
    // sizes.
    ASSERT_GE(back.size(), file.acked);
    ASSERT_LE(back.size(), file.data.size());
    EXPECT_TRUE(back.compare(0, file.acked, file.data, 0, file.acked) == 0)
        << "bytes told kept differ";
    // Past acked, a byte may have arrived or not. The pattern holds no 0, so a 0 here is a hole
    // and any other difference is wrong data.
    for (size_t i = file.acked; i < back.size(); ++i) {
      if (back[i] != file.data[i] && back[i] != '\0') {
        ADD_FAILURE() << "byte " << i << " was never written there";
        break;
      }
    }
  }
  EXPECT_GT(closed, 0) << "no file was written whole";
  EXPECT_EQ(hdfsDisconnect(fresh), 0);
  fprintf(stderr, "%zu files, %d closed, %d calls failed\n", files_.size(), closed, failures_);
}

}  // namespace tesk::testing_restarts
