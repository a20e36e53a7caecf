/*
 * Splits a body into fixed-size chunks, compresses each on its own and puts a descriptor of their
 * sizes in front, and reverses this from a ByteReader. ChunkDescriptor holds the list of sizes
 * between the two halves: the compressor fills it chunk by chunk and writes it last, into space
 * reserved at the start of the output, while the decompressor parses it first and then walks the
 * chunks that follow. Equal compressed and uncompressed sizes are the sole mark of a raw chunk, so
 * both sides depend on that rule.
 */
#include "rowfmt/chunked_compression.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/check.h"
#include "platform/compression/compression.h"

namespace tesk {

uint32_t DescriptorSize(uint32_t length) {
  // Six fixed bytes and two per chunk, the count rounded up: a length of 8193 needs two chunks and
  // gives 10, a length of 0 gives 6.
  return 6 + 2 * ((length + kDocChunkSize - 1) / kDocChunkSize);
}

uint8_t MakeChunkFlags(uint32_t type, uint32_t chunkSize) {
  // Type 1 with 16384-byte chunks gives 1 << 4 | 2, which is 0x12.
  return static_cast<uint8_t>(type << 4 | ((chunkSize >> 13) & 7));
}

bool IsValidChunkSize(uint32_t size) {
  // 57344 is 7 x 8192, the most that the three size bits of the flags can hold; 65536 would wrap
  // to 0 there.
  return size >= 8192 && size <= 57344 && size % 8192 == 0;
}

bool IsValidCompressionType(uint32_t type) { return type < 4; }

void SplitChunkFlags(uint8_t flags, uint32_t *type, uint32_t *chunkSize) {
  *type = (flags >> 4) & 0xF;
  *chunkSize = (flags & 0xFu) * 8192;
}

void ChunkDescriptor::AddChunk(uint32_t uncompressed, uint32_t compressed) {
  if (count_ == capacity_) {
    auto grown = std::make_unique<Entry[]>(capacity_ + kInlineEntries);
    // The entries are copied before heap_ is replaced, because after the first growth entries_
    // points into the array that the assignment frees.
    std::memcpy(grown.get(), entries_, sizeof(Entry) * count_);
    heap_ = std::move(grown);
    entries_ = heap_.get();
    capacity_ += kInlineEntries;
  }
  entries_[count_++] = Entry{static_cast<uint16_t>(compressed),
                             static_cast<uint16_t>(uncompressed)};
}

int ChunkDescriptor::Parse(ByteReader *r) {
  uint64_t magic = 0, flags = 0, count = 0, lastSize = 0;
  if (r->ReadNumber(1, &magic) != 0 || magic != kChunkMagic) {
    std::printf("invalid magic in compression desc, expected %x found %x\n", kChunkMagic,
                static_cast<unsigned>(magic));
    return kDocMalformed;
  }
  r->ReadNumber(1, &flags);
  uint32_t type = static_cast<uint32_t>(flags >> 4);
  if (type > 3) {
    std::printf("invalid compressionType %u from flags %u\n", type,
                static_cast<unsigned>(flags));
    return kDocMalformed;
  }
  // The remainder drops the type and bit 3 and leaves the low three bits times 8192: flags 0x12
  // give 18 x 8192 = 147456, and modulo 65536 that is 16384. Size bits of 0 fail the next test,
  // which also keeps the chunk size from being a zero divisor later.
  uint32_t chunkSize = static_cast<uint32_t>(flags * 8192) % 65536;
  if (chunkSize < 8192) {
    std::printf("invalid chunkSize %u from flags %u\n", chunkSize,
                static_cast<unsigned>(flags));
    return kDocMalformed;
  }
  if (r->ReadNumber(2, &count) != 0) {
    std::printf("input buf insufficient for nchunks\n");
    return kDocMalformed;
  }
  if (r->ReadNumber(2, &lastSize) != 0) {
    std::printf("input buf insufficient for uncompressedSz of last chunk\n");
    return kDocMalformed;
  }
  if (lastSize > chunkSize) {
    std::printf("uncompressedSz %u of last chunk is > chunkSize %u\n",
                static_cast<unsigned>(lastSize), chunkSize);
    return kDocMalformed;
  }
  // A failure before this point leaves the descriptor as it was; one in the loop below leaves the
  // chunks read so far in it.
  type_ = type;
  chunkSize_ = static_cast<uint16_t>(chunkSize);
  count_ = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t compressed = 0;
    if (r->ReadNumber(2, &compressed) != 0) {
      std::printf("input buf insufficient for compressedSz for chunk %d\n",
                  static_cast<int>(i));
      return kDocMalformed;
    }
    // The descriptor carries one uncompressed size only, as every chunk but the last is full.
    uint32_t uncompressed = i + 1 == count ? static_cast<uint32_t>(lastSize) : chunkSize;
    if (compressed > chunkSize) {
      std::printf("compressedSz %u of chunk at index %u is > chunkSize %u\n",
                  static_cast<unsigned>(compressed), i, chunkSize);
      return kDocMalformed;
    }
    // Stricter than the test above for a short last chunk. DecompressChunked relies on it: a
    // smaller compressed size means packed, an equal one means raw.
    if (compressed > uncompressed) {
      std::printf("compressedSz %u of chunk at index %u is > uncompressedSz %u\n",
                  static_cast<unsigned>(compressed), i, uncompressed);
      return kDocMalformed;
    }
    AddChunk(uncompressed, static_cast<uint32_t>(compressed));
  }
  return 0;
}

uint32_t ChunkDescriptor::Write(uint8_t *buffer, uint32_t capacity) const {
  uint32_t size = 6 + 2 * count_;
  TESK_CHECK_TEXT(size <= capacity, "c->i + len <= c->len");
  buffer[0] = kChunkMagic;
  buffer[1] = MakeChunkFlags(type_, chunkSize_);
  uint32_t last = count_ ? entries_[count_ - 1].uncompressed : 0;
  uint32_t numbers[2] = {count_, last};
  for (int i = 0; i < 2; ++i) {
    buffer[2 + 2 * i] = static_cast<uint8_t>(numbers[i]);
    buffer[3 + 2 * i] = static_cast<uint8_t>(numbers[i] >> 8);
  }
  for (uint32_t i = 0; i < count_; ++i) {
    buffer[6 + 2 * i] = static_cast<uint8_t>(entries_[i].compressed);
    buffer[7 + 2 * i] = static_cast<uint8_t>(entries_[i].compressed >> 8);
  }
  return size;
}

uint64_t ChunkDescriptor::UncompressedSize() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count_; ++i) sum += entries_[i].uncompressed;
  return sum;
}

uint64_t ChunkDescriptor::CompressedSize() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count_; ++i) sum += entries_[i].compressed;
  return sum;
}

void CompressChunked(const uint8_t *input, uint32_t length, uint32_t type,
                     uint32_t chunkSize, uint8_t *output, uint32_t *outputLength) {
  ChunkDescriptor descriptor(type, chunkSize);
  // Counted in 8192-byte chunks whatever chunkSize is, so chunkSize has to be 8192 for the
  // descriptor to end exactly where the first chunk begins.
  uint32_t reserved = DescriptorSize(length);
  uint32_t position = reserved;
  std::vector<uint8_t> scratch;
  for (uint32_t offset = 0; offset < length; offset += chunkSize) {
    uint32_t n = std::min(chunkSize, length - offset);
    const uint8_t *chunk = input + offset;
    if (n < chunkSize) {  // the last chunk is compressed padded with zeros
      scratch.assign(chunkSize, 0);
      std::memcpy(scratch.data(), chunk, n);
      chunk = scratch.data();
    }
    // The compressor may fill a whole chunk even for a short last one. That fits, because earlier
    // chunks moved the position by at most chunkSize each and the output is sized to the
    // rounded-up length.
    struct iovec out = {output + position, chunkSize};
    uint16_t compressed = 0;
    int rc = CompressBuffer(static_cast<int>(type), chunk, static_cast<int>(chunkSize),
                            &out, 1, &compressed, nullptr, nullptr);
    // The result is compared with the real length n, not the padded one. A packed size equal to n
    // must be refused too, since the reader would take it for raw bytes. A compressor error also
    // falls back to the raw copy, which overwrites what was left there.
    if (rc < 0 || compressed >= n) {
      std::memcpy(output + position, input + offset, n);
      compressed = static_cast<uint16_t>(n);
    }
    descriptor.AddChunk(n, compressed);
    position += compressed;
  }
  // Written last, once all compressed sizes are known. An empty input yields just the six fixed
  // bytes with a count of 0.
  descriptor.Write(output, reserved);
  *outputLength = position;
}

int DecompressChunked(ByteReader *r, uint8_t *output, uint64_t capacity,
                      uint32_t *outputLength) {
  ChunkDescriptor descriptor;
  int err = descriptor.Parse(r);
  if (err != 0) return err;
  uint64_t chunk = descriptor.chunkSize();
  uint64_t total = descriptor.UncompressedSize();
  // The last chunk was padded before compression and unpacks to a full chunk, so room is needed
  // for that: 10000 bytes in 8192-byte chunks ask for 16384, though outputLength becomes 10000.
  uint64_t needed = (total + chunk - 1) / chunk * chunk;
  if (capacity < needed) {
    std::printf("output buffer insufficient for decompression, expected %d found %d\n",
                static_cast<int>(needed), static_cast<int>(capacity));
    return kDocMalformed;
  }
  uint64_t offset = 0;
  for (uint32_t i = 0; i < descriptor.count(); ++i) {
    uint32_t clen = descriptor.compressedSize(i);
    uint32_t ulen = descriptor.uncompressedSize(i);
    if (r->Remaining() < clen) {
      std::printf("input buffer incomplete for decompression of chunk %u expected %d found %d\n",
                  i, static_cast<int>(clen), static_cast<int>(r->Remaining()));
      return kDocMalformed;
    }
    if (clen == ulen) {
      // With a size of 0 the pointers may be null, which memcpy does not allow.
      if (ulen > 0) std::memcpy(output + offset, r->current(), ulen);
    } else {
      struct iovec in = {const_cast<uint8_t *>(r->current()), clen};
      int rc = DecompressIov(static_cast<int>(descriptor.type()), &in, 1,
                             output + offset, static_cast<int>(chunk), nullptr);
      if (rc < 0) {
        std::printf("decompress failed %d for chunk %d clen %d ulen %d\n", rc,
                    static_cast<int>(i), static_cast<int>(clen), static_cast<int>(ulen));
        // The decompressor reports failure as a negative number; callers get it as a positive one.
        return -rc;
      }
    }
    offset += ulen;
    r->Skip(clen);
  }
  *outputLength = static_cast<uint32_t>(offset);
  return 0;
}

}  // namespace tesk
