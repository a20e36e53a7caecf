// Java pages taken in batches for one client read or write: each page adds
// its valid bytes (inside its direct buffer) as one piece, and the next
// page joins while it continues the batch. The client's page vectors hold
// one entry per page of the file, so a batch continues only across a page
// boundary: the next page is the following page of the file, starts at
// its first byte, and the batch ends at the last byte of its page.
#pragma once

#include <jni.h>
#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace tesk {
namespace jni {

constexpr uint64_t kJavaPageSize = 8192;

struct PageBatch {
  uint64_t offset = 0;  // file offset of the first byte
  uint32_t length = 0;
  int pieces = 0;
  std::vector<iovec> iov;
};

class PageBatches {
 public:
  PageBatches(JNIEnv *env, jobjectArray pages, jsize count)
      : env_(env), pages_(pages), count_(count) {}

  // The next batch of at most `maxPieces` pages: 0 (no pieces when no page
  // is left or the next page is null), or 22 for a page whose buffer is
  // missing or cannot hold its valid bytes, or whose bytes leave its 8 KiB.
  int Next(int maxPieces, PageBatch *batch);

 private:
  struct Piece {
    bool present = false;
    int64_t pageId = 0;
    int32_t validStart = 0, validLen = 0;
    char *base = nullptr;
    uint64_t start() const { return static_cast<uint64_t>(pageId) * kJavaPageSize + validStart; }
  };
  // Reads page `index_` into `*piece` (not present past the end or for a
  // null page): 0 or 22.
  int Read(Piece *piece);
  static bool Joins(const Piece &last, const Piece &next);

  JNIEnv *env_;
  jobjectArray pages_;
  jsize count_;
  jsize index_ = 0;
  Piece next_;
  bool haveNext_ = false;
};

}  // namespace jni
}  // namespace tesk
