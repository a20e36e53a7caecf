// streams: the stream client's base: the handle base and the magic words of
// the handle kinds (tolvan_magic.h), the client configuration
// (tolvan_config.h), the stream-table vocabulary and row keys
// (row_keys.h), the write conditions of shared rows (write_conditions.h)
// and the topic meta record (topic_meta_record.h). Uses platform, rowfmt
// and table/filter; no other library folder includes this one's headers.
//
// Every object handed to an application as an opaque stream handle derives
// from TolvanMagic, whose word names the handle's kind.
#pragma once

#include <cstdint>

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
  virtual ~TolvanMagic() { magic_ = 0; }
  TolvanMagic(const TolvanMagic &) = default;
  TolvanMagic &operator=(const TolvanMagic &) = default;

  uint32_t magic() const { return magic_; }

 protected:
  // A handle whose close has begun reads as no handle.
  void ClearMagic() { magic_ = 0; }

 private:
  uint32_t magic_;
};

}  // namespace tesk
