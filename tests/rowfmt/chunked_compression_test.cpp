// The chunk descriptor and the chunked compression of document bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "doc_test_util.h"
#include "rowfmt/chunked_compression.h"

namespace tesk {
namespace {

using doctest::FromHex;

// Checks the descriptor in front of a chunked body, and that compressing and expanding give the
// input back. The descriptor is the magic byte 5a, a flags byte, a two-byte chunk count, the
// two-byte uncompressed size of the last chunk and a two-byte compressed size for each chunk, all
// little-endian. This helper gives the compressor room for the descriptor plus the input rounded
// up to whole 8192-byte chunks, then trims the buffer to the length reported. The tests parse that
// buffer or expand it, each time through a new reader, because reading moves the position.
std::vector<uint8_t> Compress(const std::vector<uint8_t> &input, uint32_t type) {
  std::vector<uint8_t> out(DescriptorSize(static_cast<uint32_t>(input.size())) +
                           (input.size() + 8191) / 8192 * 8192);
  uint32_t length = 0;
  CompressChunked(input.data(), static_cast<uint32_t>(input.size()), type, 8192,
                  out.data(), &length);
  out.resize(length);
  return out;
}

// Repeats a nine-letter pattern, so it compresses well, and shifts the letters by 0, 1 or 2 every
// 4096 bytes. Neighbouring chunks therefore differ, and chunks put back in the wrong order would
// show up in a comparison.
std::vector<uint8_t> Compressible(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>("abcabcabd"[i % 9] + (i / 4096) % 3);
  return v;
}

TEST(ChunkDescriptor, TwentyThousandBytesMakeThreeChunks) {
  std::vector<uint8_t> input = Compressible(20000);
  // 20000 bytes make two full chunks and one of 20000 - 16384 = 3616, so the descriptor takes 6 +
  // 3 * 2 = 12 bytes.
  EXPECT_EQ(DescriptorSize(20000), 12u);
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    std::vector<uint8_t> packed = Compress(input, type);
    ByteReader r(packed.data(), static_cast<uint32_t>(packed.size()));
    ChunkDescriptor d;
    ASSERT_EQ(d.Parse(&r), 0);
    EXPECT_EQ(r.position(), 12u);
    EXPECT_EQ(d.count(), 3u);
    EXPECT_EQ(d.type(), type);
    EXPECT_EQ(d.chunkSize(), 8192u);
    EXPECT_EQ(d.uncompressedSize(0), 8192u);
    EXPECT_EQ(d.uncompressedSize(2), 3616u);
    // The low bits of the flags hold the chunk size in units of 8192, here 1, and the type sits
    // above them from bit 4.
    EXPECT_EQ(packed[1], type << 4 | 1);
    EXPECT_EQ(packed[4] | packed[5] << 8, 3616);
    EXPECT_LT(d.CompressedSize(), 20000u);
    EXPECT_EQ(d.UncompressedSize(), 20000u);
    // Room for the whole last chunk is needed; the exact size is too little.
    std::vector<uint8_t> out(24576);
    uint32_t length = 0;
    ByteReader again(packed.data(), static_cast<uint32_t>(packed.size()));
    ASSERT_EQ(DecompressChunked(&again, out.data(), out.size(), &length), 0);
    EXPECT_EQ(length, 20000u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 20000), input);
    ByteReader tight(packed.data(), static_cast<uint32_t>(packed.size()));
    EXPECT_EQ(DecompressChunked(&tight, out.data(), 20000, &length), 22);
  }
}

TEST(ChunkDescriptor, IncompressibleChunksAreStoredRaw) {
  // A fixed seed gives the same bytes on every run, so the exact packed size below can be relied
  // on.
  std::mt19937 rng(7);
  std::vector<uint8_t> input(10000);
  for (auto &b : input) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> packed = Compress(input, 2);
  ASSERT_EQ(packed.size(), 10u + 10000u);
  // The sizes recorded, 8192 and 1808, equal the chunks' own lengths: nothing was saved, and the
  // input follows the 10-byte descriptor unchanged.
  EXPECT_EQ(packed[6] | packed[7] << 8, 8192);
  EXPECT_EQ(packed[8] | packed[9] << 8, 10000 - 8192);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), packed.begin() + 10));
  std::vector<uint8_t> out(16384);
  uint32_t length = 0;
  ByteReader r(packed.data(), static_cast<uint32_t>(packed.size()));
  ASSERT_EQ(DecompressChunked(&r, out.data(), out.size(), &length), 0);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
}

TEST(ChunkDescriptor, EmptyInputHasNoChunks) {
  std::vector<uint8_t> packed = Compress({}, 1);
  EXPECT_EQ(doctest::ToHex(packed), "5a11" "0000" "0000");
  ByteReader r(packed.data(), 6);
  uint8_t out[1];
  // Starts at a value other than 0, so the last check fails if the call leaves the length
  // untouched.
  uint32_t length = 7;
  EXPECT_EQ(DecompressChunked(&r, out, 0, &length), 0);
  EXPECT_EQ(length, 0u);
}

TEST(ChunkDescriptor, FlagsAndMalformedDescriptors) {
  struct Case {
    const char *name;
    const char *hex;
    int err;
    uint32_t type, chunkSize;
  } cases[] = {
      {"lz4, 8192", "5a21" "0000" "0000", 0, 2, 8192},
      {"bit 3 ignored", "5a29" "0000" "0000", 0, 2, 8192},
      {"largest chunk", "5a37" "0000" "0000", 0, 3, 57344},
      {"type 4", "5a40" "0000" "0000", 22, 0, 0},
      {"chunk size 0", "5a20" "0000" "0000", 22, 0, 0},
      {"bad magic", "5b21" "0000" "0000", 22, 0, 0},
      {"empty", "", 22, 0, 0},
      {"count cut", "5a21" "01", 22, 0, 0},
      {"last size cut", "5a21" "0100" "00", 22, 0, 0},
      {"last chunk above chunk size", "5a21" "0100" "0120" "0010", 22, 0, 0},
      {"sizes missing", "5a21" "0200" "0010" "0010", 22, 0, 0},
      {"compressed above chunk size", "5a21" "0200" "0010" "0120" "0010", 22, 0, 0},
      {"compressed above last size", "5a21" "0100" "0010" "0110", 22, 0, 0},
  };
  // Two-byte fields are little-endian: "0120" is 0x2001 = 8193, one more than the chunk size of
  // 8192, and "0110" is 4097 against a last chunk of 4096. Type and chunk size are compared only
  // where parsing succeeds.
  for (const Case &c : cases) {
    auto bytes = FromHex(c.hex);
    ByteReader r(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ChunkDescriptor d;
    EXPECT_EQ(d.Parse(&r), c.err) << c.name;
    if (c.err == 0) {
      EXPECT_EQ(d.type(), c.type) << c.name;
      EXPECT_EQ(d.chunkSize(), c.chunkSize) << c.name;
    }
  }
  uint32_t type = 0, size = 0;
  SplitChunkFlags(0x21, &type, &size);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(size, 8192u);
  EXPECT_EQ(MakeChunkFlags(3, 16384), 0x32);
  EXPECT_TRUE(IsValidChunkSize(57344));
  // 65536 would be 8 units of 8192, which does not fit the three size bits; their largest value,
  // 7, gives 57344.
  EXPECT_FALSE(IsValidChunkSize(65536));
  EXPECT_FALSE(IsValidChunkSize(8000));
  EXPECT_FALSE(IsValidCompressionType(4));
}

TEST(ChunkDescriptor, ManyChunksGrowPastTheInlineRoom) {
  // Forty full chunks and one of 5 bytes. The output still needs 41 * 8192 bytes, since room is
  // counted in whole chunks.
  std::vector<uint8_t> input = Compressible(40 * 8192 + 5);
  std::vector<uint8_t> packed = Compress(input, 3);
  ByteReader r(packed.data(), static_cast<uint32_t>(packed.size()));
  ChunkDescriptor d;
  ASSERT_EQ(d.Parse(&r), 0);
  EXPECT_EQ(d.count(), 41u);
  std::vector<uint8_t> out(41 * 8192);
  uint32_t length = 0;
  ByteReader again(packed.data(), static_cast<uint32_t>(packed.size()));
  ASSERT_EQ(DecompressChunked(&again, out.data(), out.size(), &length), 0);
  out.resize(length);
  EXPECT_EQ(out, input);
}

TEST(ChunkDescriptor, CorruptChunksFailCleanly) {
  std::vector<uint8_t> input = Compressible(30000);
  for (uint32_t type : {1u, 2u, 3u}) {
    std::vector<uint8_t> packed = Compress(input, type);
    std::vector<uint8_t> out(32768);
    for (size_t i = 0; i < packed.size(); i += 7) {
      // Each pass starts from an intact copy, so exactly one byte is damaged at a time. The damage
      // may still leave something that decodes, so 0 is accepted too, while a negative result
      // fails.
      std::vector<uint8_t> bad = packed;
      bad[i] ^= 0x5A;
      ByteReader r(bad.data(), static_cast<uint32_t>(bad.size()));
      uint32_t length = 0;
      int err = DecompressChunked(&r, out.data(), out.size(), &length);
      EXPECT_TRUE(err == 0 || err == 22 || err == 7 || err == 52 || err > 0) << i;
    }
    // Whatever the cut, either the 14-byte descriptor is incomplete or its sizes ask for more
    // payload than is left, so the error is the same.
    for (size_t n = 0; n < packed.size(); n += 97) {
      ByteReader r(packed.data(), static_cast<uint32_t>(n));
      uint32_t length = 0;
      EXPECT_EQ(DecompressChunked(&r, out.data(), out.size(), &length), 22) << n;
    }
  }
}

}  // namespace
}  // namespace tesk
