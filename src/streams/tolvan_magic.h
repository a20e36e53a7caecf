// streams: the stream client's base: the handle base and the magic words of
// the handle kinds (tolvan_magic.h), the client configuration
// (tolvan_config.h), the stream-table vocabulary and row keys
// (row_keys.h), the write conditions of shared rows (write_conditions.h)
// and the topic meta record (topic_meta_record.h). Uses platform, rowfmt
// and table/filter; no other library folder includes this one's headers.
//
// Every object handed to an application as an opaque stream handle derives
// from TolvanMagic, whose word names the handle's kind. The C API checks
// handles through the registry of live handles (handle_registry.h), never
// by reading the word of memory that may have been freed.
#pragma once

#include <atomic>
#include <cstdint>

#include "streams/handle_registry.h"

namespace tesk {

namespace stream_magic {
constexpr uint32_t kConfig = 0x11111111;
constexpr uint32_t kTopicFeed = 0x22222222;
constexpr uint32_t kConsumer = 0x33333333;
constexpr uint32_t kConsumerRecord = 0x44444444;
constexpr uint32_t kProducer = 0x55555555;
constexpr uint32_t kProducerRecord = 0x66666666;
constexpr uint32_t kAdmin = 0;
}  // namespace stream_magic

class TolvanMagic {
 public:
  explicit TolvanMagic(uint32_t magic) : magic_(magic) {}
  virtual ~TolvanMagic() { ClearMagic(); }
  // A copy is a new object: it is not registered.
  TolvanMagic(const TolvanMagic &other) : magic_(other.magic_) {}
  TolvanMagic &operator=(const TolvanMagic &other) {
    magic_ = other.magic_;
    return *this;
  }

  uint32_t magic() const { return magic_; }
  // The handle is no longer one: its word is 0 and it leaves the registry.
  void ClearMagic() {
    stream_handles::Retire(this);
    magic_ = 0;
  }

 private:
  friend void stream_handles::Register(TolvanMagic *);
  friend void stream_handles::Retire(TolvanMagic *);
  uint32_t magic_;
  std::atomic<bool> registered_{false};  // changed under the registry's lock
};

}  // namespace tesk
