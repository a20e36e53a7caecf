// The object-store row information that an object-store put or delete
// carries with its request: the cells whose qualifiers name a property of
// the stored object (size, lock settings, tag version, ...) set bits and
// values in it as they are added.
#pragma once

#include <cstdint>
#include <memory>

#include "ostracommon.pb.h"

namespace tesk {

class OstraRowInfoHolder {
 public:
  explicit OstraRowInfoHolder(uint8_t putKind) : kind(putKind) {}

  // Records what the cell says about the object before it is stored; the
  // family plays no part. `*consumed` is set for a cell that is not to be
  // stored ("byPassGov"). 22 for a "size" or "olr" value that is not 8
  // bytes or a "tv" value that is not 1 to 63 bytes (nothing recorded).
  int Classify(const void *family, uint64_t familyLength, const void *qualifier,
               uint64_t qualifierLength, const void *value, uint64_t valueLength, int64_t ts,
               bool isDelete, bool *consumed);
  // The tag version the row carries, or null.
  const char *TagVersion() const { return tagVersion[0] != '\0' ? tagVersion : nullptr; }

  fs::OSTRARowInfo rowInfo;
  std::unique_ptr<uint8_t[]> keyBuffer;  // the key with room for a version id
  const uint8_t kind;
  const fs::OSTRADefaults *defaults = &fs::OSTRADefaults::default_instance();

 private:
  void AddFlags(uint64_t flags);
  char tagVersion[64] = {};
};

}  // namespace tesk
