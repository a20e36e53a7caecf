// The work areas of asynchronous raw-RPC replies: each holds the Java reply
// array (a global reference) and its elements, which the transport frames
// from where they are, until the reply has gone to its connection. One
// pool for the process; entries are reused, and memory is allocated and
// freed outside the pool's mutex.
#pragma once

#include <jni.h>

#include <cstdint>
#include <mutex>

namespace tesk {
namespace jni {

struct JniReplyWA {
  jbyteArray array;  // global reference to the Java reply
  jboolean isCopy;   // set by the JVM when `bytes` is a copy
  jbyte *bytes;      // the array's elements: the reply
  uint64_t length;
  JniReplyWA *next, *prev;  // in-use list
  JniReplyWA *freeNext;     // free stack
};
static_assert(sizeof(JniReplyWA) == 56, "the statistics area reports 56-byte work areas");

class JniReplyPool {
 public:
  // A cleared entry, appended to the in-use list.
  JniReplyWA *Take();
  // Back on the free stack.
  void Give(JniReplyWA *entry);
  // Frees the free entries: their number.
  uint64_t Shrink();
  // Entries in use and entries free, read together.
  void Figures(uint64_t *in_use, uint64_t *free);

 private:
  std::mutex mutex_;
  JniReplyWA *free_ = nullptr;
  JniReplyWA *head_ = nullptr;
  JniReplyWA *tail_ = nullptr;
  int32_t free_count_ = 0;  // entries on the free stack
  int32_t allocated_ = 0;   // entries that exist
};

// The pool of the process (made on first use).
JniReplyPool &ReplyPool();

}  // namespace jni
}  // namespace tesk
