// The fixed numbers of a spill file: its 12-byte header, the key-entry
// layout (a header word, 12-byte slots, inline bytes, row-index and
// row-meta parts) and the placement rules of its areas.
#pragma once

#include <cstdint>

namespace tesk {
namespace bulkload {

constexpr uint32_t kSpillMagic = 0x4C495053;  // "SPIL"
constexpr uint32_t kSpillHeaderLen = 12;
constexpr uint32_t kMapEntryArea = 2016;      // room kept for the map entry
constexpr uint32_t kBloomInEntry = 1000;      // bloom bytes carried by the map entry
constexpr uint32_t kMaxBloomLen = 512 * 1024;
constexpr uint32_t kFamilyStartMin = 512 * 1024;
constexpr uint64_t kClusterSize = 64 * 1024;
constexpr uint64_t kMetaAlign = 8 * 1024;
constexpr uint64_t kAppendValueLimit = 4 * 1024 * 1024;
constexpr uint32_t kKeyIndexBlockSize = 8192;
constexpr uint32_t kPlaceholderCid = 0xFFFFFFFF;
constexpr uint32_t kBloomSeed = 0xdeadf00d;

// Key-entry formats: 0 a serialized SpillKeyEntry, 1 and 2 the compact
// binary layout.
constexpr int kKeyEntryMessage = 0;
constexpr uint32_t kMaxSlots = 64;
constexpr uint32_t kInlineLimit = 160;
constexpr uint32_t kSmallValueLimit = 32;
constexpr uint32_t kSlotSize = 12;
constexpr uint32_t kMinCompactEntry = 16;
constexpr uint32_t kFamilyIdMask = 0x3fffffff;
constexpr uint32_t kSlotHasRowIndex = 1u << 30;
constexpr uint32_t kSlotInline = 1u << 31;
constexpr uint32_t kFileCompressionOff = 31;

inline uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

struct SpillHeader {
  uint32_t magic = kSpillMagic;
  uint32_t keyIndexLen = 0;
  uint8_t spillId = 0;
  uint16_t mapEntryLen = 0;

  void EncodeTo(char out[kSpillHeaderLen]) const;
  // False unless the 12 bytes carry the magic.
  bool DecodeFrom(const char in[kSpillHeaderLen]);
};

// Header word of a compact key entry.
inline uint32_t SlotCount(uint32_t word) { return word & 0x3ff; }
inline uint32_t InlineLen(uint32_t word) { return (word >> 10) & 0x3ff; }
inline uint32_t MakeHeaderWord(uint32_t slots, uint32_t inlineLen) {
  return (slots & 0x3ff) | (inlineLen & 0x3ff) << 10;
}

struct KeyEntrySlot {
  uint32_t word = 0;  // family id, row-index flag, inline flag
  uint32_t offset = 0;
  uint32_t length = 0;
  int32_t familyId() const { return static_cast<int32_t>(word & kFamilyIdMask); }
  bool isInline() const { return (word & kSlotInline) != 0; }
  bool hasRowIndex() const { return (word & kSlotHasRowIndex) != 0; }
};

}  // namespace bulkload
}  // namespace tesk
