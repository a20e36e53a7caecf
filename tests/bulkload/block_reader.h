// A reader of sorted blocks written for the tests from the block format:
// entries with varint shared/unshared/value lengths, then the restart
// offsets and their count. Any restart interval.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesk {
namespace bulkload_test {

inline uint32_t Le32(const char *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

inline uint64_t Varint(const char **p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(*(*p)++);
    v |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

struct BlockEntry {
  uint32_t shared = 0;
  uint32_t unshared = 0;
  std::string key;
  std::string value;
};

struct Block {
  std::vector<BlockEntry> entries;
  std::vector<uint32_t> restarts;
};

inline Block ReadBlock(std::string_view bytes) {
  Block block;
  const uint32_t count = Le32(bytes.data() + bytes.size() - 4);
  const char *restartsAt = bytes.data() + bytes.size() - 4 - 4 * count;
  for (uint32_t i = 0; i < count; ++i) block.restarts.push_back(Le32(restartsAt + 4 * i));
  const char *p = bytes.data();
  std::string key;
  while (p < restartsAt) {
    BlockEntry e;
    e.shared = static_cast<uint32_t>(Varint(&p));
    e.unshared = static_cast<uint32_t>(Varint(&p));
    const auto valueLen = static_cast<uint32_t>(Varint(&p));
    key.resize(e.shared);
    key.append(p, e.unshared);
    p += e.unshared;
    e.key = key;
    e.value.assign(p, valueLen);
    p += valueLen;
    block.entries.push_back(std::move(e));
  }
  return block;
}

}  // namespace bulkload_test
}  // namespace tesk
