// Large encoded documents are compressed in independent chunks behind a
// small descriptor: magic 0x5A, flags (type in bits 4-5, chunk size / 8192
// in bits 0-2), chunk count, uncompressed size of the last chunk, then the
// compressed size of every chunk (all 16-bit little-endian). A chunk whose
// compressed size equals its uncompressed size is stored raw.
#pragma once

#include <cstdint>
#include <memory>

#include "rowfmt/byte_cursor.h"

namespace tesk {

constexpr uint8_t kChunkMagic = 0x5A;
constexpr uint32_t kDocChunkSize = 8192;

// Descriptor size of a body of `length` bytes in 8192-byte chunks.
uint32_t DescriptorSize(uint32_t length);
uint8_t MakeChunkFlags(uint32_t type, uint32_t chunkSize);
bool IsValidChunkSize(uint32_t size);
bool IsValidCompressionType(uint32_t type);
void SplitChunkFlags(uint8_t flags, uint32_t *type, uint32_t *chunkSize);

class ChunkDescriptor {
 public:
  struct Entry {
    uint16_t compressed;
    uint16_t uncompressed;
  };

  ChunkDescriptor() = default;
  ChunkDescriptor(uint32_t type, uint32_t chunkSize)
      : type_(type), chunkSize_(static_cast<uint16_t>(chunkSize)) {}
  ChunkDescriptor(const ChunkDescriptor &) = delete;
  ChunkDescriptor &operator=(const ChunkDescriptor &) = delete;

  void AddChunk(uint32_t uncompressed, uint32_t compressed);
  // 0, or 22 with a message; moves the reader past the descriptor.
  int Parse(ByteReader *r);
  // Bytes written (6 + 2 x count); the buffer must hold them.
  uint32_t Write(uint8_t *buffer, uint32_t capacity) const;

  uint64_t UncompressedSize() const;
  uint64_t CompressedSize() const;
  uint32_t type() const { return type_; }
  uint32_t chunkSize() const { return chunkSize_; }
  uint32_t count() const { return count_; }
  uint32_t compressedSize(uint32_t i) const { return entries_[i].compressed; }
  uint32_t uncompressedSize(uint32_t i) const { return entries_[i].uncompressed; }

 private:
  static constexpr uint32_t kInlineEntries = 16;
  uint32_t type_ = 0;
  uint32_t count_ = 0;
  uint16_t chunkSize_ = 0;
  Entry inline_[kInlineEntries] = {};
  std::unique_ptr<Entry[]> heap_;
  Entry *entries_ = inline_;
  uint32_t capacity_ = kInlineEntries;
};

// Compresses `length` bytes in chunks of `chunkSize` (8192) into `output`,
// which holds DescriptorSize(length) + length rounded up to the chunk size.
void CompressChunked(const uint8_t *input, uint32_t length, uint32_t type,
                     uint32_t chunkSize, uint8_t *output, uint32_t *outputLength);
// Decompresses descriptor and chunks from the reader. 0, 22, or a positive
// decompression error.
int DecompressChunked(ByteReader *r, uint8_t *output, uint64_t capacity,
                      uint32_t *outputLength);

}  // namespace tesk
