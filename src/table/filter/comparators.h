// The comparators a filter argument names ("binary:abc" and the like):
// each holds its own comparator message, serialized, for the moment it
// takes to fill a ComparatorProto.
#pragma once

#include <cstdint>
#include <memory>

#include "dbfilters.pb.h"

namespace tesk {

class Comparator {
 public:
  virtual ~Comparator() = default;
  Comparator(const Comparator &) = delete;
  Comparator &operator=(const Comparator &) = delete;
  virtual const uint8_t *GetSerialized() const = 0;
  virtual uint32_t GetSerializedLength() const = 0;

  const uint32_t typeId;

 protected:
  // Keeps `message` serialized into an array of exactly its size.
  Comparator(uint32_t id, const google::protobuf::MessageLite &message);

  std::unique_ptr<uint8_t[]> serialized;
  uint32_t serializedLength = 0;
};

// The four kinds: each fills field 1 of its own message with all the value
// bytes.
class ValueComparator : public Comparator {
 public:
  const uint8_t *GetSerialized() const override { return serialized.get(); }
  uint32_t GetSerializedLength() const override { return serializedLength; }

 protected:
  using Comparator::Comparator;
};

class BinaryComparator final : public ValueComparator {
 public:
  BinaryComparator(const char *bytes, uint64_t length);
};

class BinaryPrefixComparator final : public ValueComparator {
 public:
  BinaryPrefixComparator(const char *bytes, uint64_t length);
};

class RegexStringComparator final : public ValueComparator {
 public:
  RegexStringComparator(const char *bytes, uint64_t length);
};

class SubstringComparator final : public ValueComparator {
 public:
  SubstringComparator(const char *bytes, uint64_t length);
};

}  // namespace tesk
