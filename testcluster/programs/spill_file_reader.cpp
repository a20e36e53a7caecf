/*
 * Decodes a spill file layer by layer and refuses it at the first inconsistency. ReadSpillFile
 * finds the map entry and the bloom filter, then has ReadBlock decode the index block, whose
 * values point at the data blocks, and each data block in turn, whose values describe one row
 * apiece. Keys are copied out, but ReadBlock's values are views into the file's bytes, so those
 * bytes must stay in place while it runs. Bounds checks add lengths in 64 bits, so that large
 * 32-bit numbers cannot wrap past them.
 */
#include "testcluster/programs/spill_file_reader.h"

#include <cstring>

namespace tesk {
namespace testcluster {

namespace {

constexpr uint32_t kMagic = 0x4C495053;
constexpr uint32_t kHeaderLen = 12;

uint32_t Le32(const char *p) {
  uint32_t v = 0;
  // The cast keeps a byte of 0x80 or more from being sign-extended, and the result does not depend
  // on the host's byte order.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

// A bounded cursor over the file's bytes.
struct Cursor {
  const char *p;
  const char *end;
  // Seven bits a byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Fails at the end of the
  // bytes or when a fifth byte still asks for more.
  bool Varint(uint32_t *value) {
    uint32_t v = 0;
    for (int shift = 0; shift <= 28; shift += 7) {
      if (p >= end) return false;
      const auto byte = static_cast<unsigned char>(*p++);
      v |= static_cast<uint32_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  bool Take(uint32_t n, std::string_view *out) {
    if (static_cast<size_t>(end - p) < n) return false;
    *out = std::string_view(p, n);
    p += n;
    return true;
  }
};

// MurmurHash64A, which the filter's writer must have used in the same form, or keys would seem to
// be missing. An 11-byte key mixes one 8-byte word, then its last three bytes through the
// fall-through cases.
uint64_t Murmur64A(const void *key, size_t len, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;
  uint64_t h = seed ^ (len * m);
  const auto *data = static_cast<const unsigned char *>(key);
  const unsigned char *end = data + (len / 8) * 8;
  for (; data != end; data += 8) {
    uint64_t k;
    std::memcpy(&k, data, 8);
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  switch (len & 7) {
    case 7: h ^= uint64_t{data[6]} << 48; [[fallthrough]];
    case 6: h ^= uint64_t{data[5]} << 40; [[fallthrough]];
    case 5: h ^= uint64_t{data[4]} << 32; [[fallthrough]];
    case 4: h ^= uint64_t{data[3]} << 24; [[fallthrough]];
    case 3: h ^= uint64_t{data[2]} << 16; [[fallthrough]];
    case 2: h ^= uint64_t{data[1]} << 8; [[fallthrough]];
    case 1: h ^= uint64_t{data[0]}; h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return h;
}

bool BloomHolds(std::string_view bits, uint32_t bitsPerKey, const std::string &key) {
  // Ten bits per key give 6.9, cut to 6 probes; the count is held between 1 and 30.
  uint32_t k = static_cast<uint32_t>(bitsPerKey * 0.69);
  k = k < 1 ? 1 : (k > 30 ? 30 : k);
  const uint64_t h1 = Murmur64A(key.data(), key.size(), 0xdeadf00d);
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(h1 >> (8 * i));
  const uint64_t h2 = Murmur64A(le, 8, 0xdeadf00d);
  const uint64_t nbits = 8ULL * bits.size();
  for (uint32_t i = 0; i < k; ++i) {
    // Two hashes stand in for k of them by stepping h2 from h1. Bit 13 is byte 1, mask 1 << 5.
    // `bits` must not be empty, which ReadSpillFile has checked, or the modulo would divide by
    // zero.
    const uint64_t bit = (h1 + i * h2) % nbits;
    if ((static_cast<unsigned char>(bits[bit / 8]) & (1 << (bit % 8))) == 0) return false;
  }
  return true;
}

// The entries of one block: (key, value) in order, with restart points
// checked; false for a malformed block.
bool ReadBlock(std::string_view block, std::vector<std::pair<std::string, std::string_view>> *out) {
  if (block.size() < 8) return false;
  // A block is its entries, one 4-byte offset per restart, and the 4-byte restart count.
  const uint32_t restarts = Le32(block.data() + block.size() - 4);
  if (restarts == 0 || uint64_t{restarts} * 4 + 4 > block.size()) return false;
  const size_t entriesEnd = block.size() - 4 - 4 * size_t{restarts};
  std::vector<uint32_t> restartAt;
  for (uint32_t i = 0; i < restarts; ++i)
    restartAt.push_back(Le32(block.data() + entriesEnd + 4 * i));
  Cursor c{block.data(), block.data() + entriesEnd};
  std::string key;
  size_t index = 0;
  while (c.p < c.end) {
    const auto at = static_cast<uint32_t>(c.p - block.data());
    // Entries 0, 5, 10 and so on are restarts: they must start at the listed offset and carry a
    // full key.
    const bool isRestart = index % 5 == 0;
    if (isRestart && (index / 5 >= restartAt.size() || restartAt[index / 5] != at)) return false;
    uint32_t shared, unshared, valueLen;
    std::string_view tail, value;
    if (!c.Varint(&shared) || !c.Varint(&unshared) || !c.Varint(&valueLen)) return false;
    if (shared > key.size() || (isRestart && shared != 0)) return false;
    if (!c.Take(unshared, &tail) || !c.Take(valueLen, &value)) return false;
    // Keeps the shared prefix of the previous key: after "row10", shared 4 and tail "2" give
    // "row12".
    key.resize(shared);
    key.append(tail);
    if (!out->empty() && !(out->back().first < key)) return false;
    out->emplace_back(key, value);
    ++index;
  }
  // Eleven entries need (11 + 4) / 5 = 3 restarts. An empty block still carries one.
  return (index + 4) / 5 == restarts || (index == 0 && restarts == 1);
}

bool Fail(std::string *why, const std::string &reason) {
  *why = reason;
  return false;
}

}  // namespace

bool ReadSpillFile(std::string_view file, const std::string &sentBloom, uint32_t sentBitsPerKey,
                   SpillFileContents *out, std::string *why) {
  if (file.size() < kHeaderLen || Le32(file.data()) != kMagic) return Fail(why, "no spill header");
  const uint32_t keyIndexLen = Le32(file.data() + 4);
  const uint32_t entryLen =
      static_cast<unsigned char>(file[9]) | static_cast<unsigned char>(file[10]) << 8;
  const uint64_t entryAt = uint64_t{kHeaderLen} + keyIndexLen;
  if (entryAt + entryLen > file.size()) return Fail(why, "map entry beyond the file");
  fs::SpillMapEntry &entry = out->entry;
  if (!entry.ParseFromArray(file.data() + entryAt, static_cast<int>(entryLen))) {
    return Fail(why, "map entry does not parse");
  }
  if (entry.keyindexoffset() != kHeaderLen || entry.keyindexlength() != keyIndexLen ||
      entry.num4() > keyIndexLen) {
    return Fail(why, "map entry does not match the header");
  }
  if (entry.fmtversion() != 1 && entry.fmtversion() != 2)
    return Fail(why, "not a compact key entry format");
  std::string_view bloom = sentBloom;
  uint32_t bitsPerKey = sentBitsPerKey;
  if (entry.has_bloomoffset()) {
    if (uint64_t{entry.bloomoffset()} + entry.bloomsize() > file.size()) {
      return Fail(why, "bloom filter beyond the file");
    }
    bloom = file.substr(entry.bloomoffset(), entry.bloomsize());
    bitsPerKey = entry.bloombitsperkey();
  }
  if (bloom.empty()) return Fail(why, "no bloom filter");

  const std::string_view keyIndex = file.substr(kHeaderLen, keyIndexLen);
  // The index block takes the first num4 bytes; the block offsets it holds count from the data
  // area behind it.
  const std::string_view dataArea = keyIndex.substr(entry.num4());
  std::vector<std::pair<std::string, std::string_view>> index;
  if (!ReadBlock(keyIndex.substr(0, entry.num4()), &index)) return Fail(why, "bad index block");
  if (dataArea.size() < 8 || Le32(dataArea.data() + dataArea.size() - 8) != 0 ||
      Le32(dataArea.data() + dataArea.size() - 4) != 1) {
    return Fail(why, "key index lacks its empty closing block");
  }
  std::string lastKey;
  for (size_t b = 0; b < index.size(); ++b) {
    if (index[b].second.size() != 8) return Fail(why, "bad block handle");
    const uint32_t offset = Le32(index[b].second.data());
    const uint32_t size = Le32(index[b].second.data() + 4);
    if (uint64_t{offset} + size > dataArea.size() - 8)
      return Fail(why, "block beyond the key index");
    std::vector<std::pair<std::string, std::string_view>> rows;
    if (!ReadBlock(dataArea.substr(offset, size), &rows) || rows.empty()) {
      return Fail(why, "bad data block");
    }
    for (auto &[key, keyEntry] : rows) {
      if (!out->rows.empty() && !(lastKey < key)) return Fail(why, "rows out of order");
      // A separator is the highest key its block may hold: with separators "f" and "m", the second
      // block takes keys above "f" up to "m" itself.
      if (key > index[b].first || (b > 0 && !(index[b - 1].first < key))) {
        return Fail(why, "row outside its block's separators");
      }
      if (!BloomHolds(bloom, bitsPerKey, key)) return Fail(why, "bloom filter misses a row key");
      if (keyEntry.size() < 16) return Fail(why, "short key entry");
      const uint32_t word = Le32(keyEntry.data());
      // A word of 0x1402 means 2 slots and 5 inline bytes, so the entry needs 4 + 24 + 5 = 33
      // bytes.
      const uint32_t slots = word & 0x3ff, inlineLen = (word >> 10) & 0x3ff;
      if (uint64_t{4} + 12ULL * slots + inlineLen > keyEntry.size())
        return Fail(why, "short key entry");
      const std::string_view inlineBytes = keyEntry.substr(4 + 12 * slots, inlineLen);
      SpillFileRow row{key, {}};
      for (uint32_t s = 0; s < slots; ++s) {
        const char *slot = keyEntry.data() + 4 + 12 * s;
        const uint32_t slotWord = Le32(slot), at = Le32(slot + 4), length = Le32(slot + 8);
        const auto family = static_cast<int32_t>(slotWord & 0x3fffffff);
        // The top bit says the value lies in the entry's inline bytes; otherwise `at` counts from
        // the start of the family's region in the file.
        if (slotWord & 0x80000000u) {
          if (uint64_t{at} + length > inlineBytes.size())
            return Fail(why, "inline value beyond its entry");
          row.families[family] = std::string(inlineBytes.substr(at, length));
          continue;
        }
        const fs::SpillMapEntry::FamilyEntry *region = nullptr;
        for (const auto &f : entry.families()) {
          if (f.familyid() == family) region = &f;
        }
        if (region == nullptr || !region->has_offset() ||
            uint64_t{at} + length > region->length() ||
            uint64_t{region->offset()} + region->length() > file.size()) {
          return Fail(why, "value outside its family region");
        }
        row.families[family] = std::string(file.substr(region->offset() + at, length));
      }
      lastKey = key;
      // Rows are added as they pass, so a later failure returns false with the earlier rows still
      // in `out`.
      out->rows.push_back(std::move(row));
    }
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
