// The framework by type, with liblz4, the lz4 tool and zlib as oracles.
#include "platform/compression/compression.h"

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "compression/test_data.h"
#include "platform/compression/lz4_compressor.h"
#include "platform/compression/xor_checksum.h"
#include "support/tree_paths.h"

namespace tesk {
namespace {

// Checks the compression framework through its by-type entry points, CompressBuffer and
// DecompressIov, for types 0 to 3. Compression returns 0 and delivers the length through a
// pointer, while decompression returns the number of bytes; both report errors as negative
// numbers. The helpers Compress and Decompress wrap these calls with chunk-sized buffers, and most
// tests feed the output of one into the other. The oracle tests replace one side with liblz4, the
// lz4 tool or zlib, so that a mistake shared by our two directions cannot cancel itself out.
constexpr int kLz4 = static_cast<int>(CompressionType::Lz4);
constexpr int kZlib = static_cast<int>(CompressionType::Zlib);

// Compresses into one piece; empty on failure, with the result in `result`.
std::vector<uint8_t> Compress(int type, const std::vector<uint8_t> &input,
                              int *result = nullptr) {
  // A full chunk of room is always enough: a chunk that does not shrink by an eighth is refused,
  // so at most 8192 - 1024 = 7168 bytes are written.
  std::vector<uint8_t> out(8192);
  struct iovec piece = {out.data(), out.size()};
  uint16_t length = 0;
  const int r = CompressBuffer(type, input.data(), static_cast<int>(input.size()),
                               &piece, 1, &length, nullptr, nullptr);
  if (result != nullptr) *result = r;
  // Trims to the stream on success and to nothing on failure, so callers can use empty() as the
  // failure test.
  out.resize(r == 0 ? length : 0);
  return out;
}

// The output buffer is always a whole chunk filled with 0xAA, whatever length is asked for. Tests
// can then see whether bytes behind the result were touched.
int Decompress(int type, std::vector<struct iovec> pieces, int outputLength,
               std::vector<uint8_t> &output) {
  output.assign(CompressChunkSize, 0xAA);
  return DecompressIov(type, pieces.data(), static_cast<int>(pieces.size()),
                       output.data(), outputLength, nullptr);
}

// Needed because decompressed buffers are always 8192 bytes long while inputs may be shorter. The
// size checks come first so that std::equal cannot run off either vector.
bool SameStart(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
               size_t n) {
  return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + n, b.begin());
}

TEST(CompressionType, NamesAndSameness) {
  EXPECT_STREQ("default", CompressionTypeName(0));
  EXPECT_STREQ("lzf", CompressionTypeName(1));
  // A multiple of 256 on top of the type makes no difference: 258 = 256 + 2 is named like 2. In
  // the same way 260 comes down to 4, which has no name.
  EXPECT_STREQ("lz4", CompressionTypeName(258));
  EXPECT_STREQ("zlib", CompressionTypeName(3));
  EXPECT_STREQ("unknown", CompressionTypeName(260));
  EXPECT_TRUE(SameCompressionType(0, 1));
  EXPECT_FALSE(SameCompressionType(0, 2));
  // 256 comes down to 0, the default type, which counts as the same as lzf.
  EXPECT_TRUE(SameCompressionType(256, 1));
  EXPECT_TRUE(SameCompressionType(3, 259));
}

TEST(CompressionFramework, UnknownTypesAndBadArgumentsGiveMinus22) {
  const auto input = testing::TextBytes(1000);
  std::vector<uint8_t> out(8192);
  struct iovec piece = {out.data(), out.size()};
  EXPECT_EQ(-22, CompressBuffer(7, input.data(), 1000, &piece, 1, nullptr, nullptr, nullptr));
  std::vector<uint8_t> output;
  EXPECT_EQ(-22, Decompress(7, {piece}, 1000, output));
  // One byte more than a chunk, the smallest length that must be refused.
  const std::vector<uint8_t> big(8193, 0);
  for (int type : {0, 1, 2, 3}) {
    EXPECT_EQ(-22, CompressBuffer(type, big.data(), 8193, &piece, 1, nullptr, nullptr, nullptr));
    // The buffer behind this call holds 8192 bytes only, so the refusal has to come before
    // anything is written.
    EXPECT_EQ(-22, Decompress(type, {piece}, 8193, output));
    // An empty first piece is refused even though a usable piece follows it.
    EXPECT_EQ(-22, Decompress(type, {{out.data(), 0}, piece}, 100, output));
  }
}

TEST(CompressionFramework, EveryCodecRoundTripsAndKeepsTheEighthRule) {
  const auto random = testing::RandomBytes(8192);
  for (int type : {0, 1, 2, 3}) {
    int result = 0;
    Compress(type, random, &result);
    // Random bytes do not shrink by an eighth. Every codec reports that with the same -7, so a
    // caller need not know which type it used.
    EXPECT_EQ(-7, result) << type;
    for (const auto &input : {std::vector<uint8_t>(8192, 0), testing::TextBytes(8192),
                              testing::TextBytes(600, 9), std::vector<uint8_t>(16, 'z')}) {
      const auto compressed = Compress(type, input, &result);
      ASSERT_EQ(0, result) << type;
      // The saving must be an eighth of the input, rounded down: 8192 allows 7168 bytes, 600
      // allows 600 - 75 = 525, and 16 allows 14.
      EXPECT_LE(compressed.size(), input.size() - input.size() / 8) << type;
      std::vector<uint8_t> output;
      const int n = static_cast<int>(input.size());
      ASSERT_EQ(n, Decompress(type, {{const_cast<uint8_t *>(compressed.data()),
                                      compressed.size()}}, n, output)) << type;
      EXPECT_TRUE(SameStart(input, output, input.size())) << type;
    }
  }
}

TEST(CompressionFramework, Lz4AndZlibFillPiecesInOrderWithTheWholeChecksum) {
  const auto input = testing::TextBytes(8192, 4);
  for (int type : {kLz4, kZlib}) {
    const auto whole = Compress(type, input);
    // Makes sure the stream overflows the first piece below, otherwise the second piece would go
    // untested.
    ASSERT_GT(whole.size(), 100u);
    std::vector<uint8_t> a(100, 0xEE), b(4000, 0xEE);
    struct iovec pieces[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    uint16_t length = 0;
    uint32_t checksum = 0;
    ASSERT_EQ(0, CompressBuffer(type, input.data(), 8192, pieces, 2, &length,
                                &checksum, nullptr));
    ASSERT_EQ(whole.size(), length);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), whole.begin()));
    // The second piece continues at stream byte 100. What lies behind the stream's end in it is
    // not compared.
    EXPECT_TRUE(std::equal(whole.begin() + 100, whole.end(), b.begin()));
    // The checksum covers the stream as one run starting at position 0. The cut at byte 100 must
    // not restart the positions.
    EXPECT_EQ(ComputeXorChecksum(whole.data(), 0, whole.size()), checksum);
    // Pieces too short for the chunk.
    struct iovec shortPieces[2] = {{a.data(), 10}, {b.data(), 10}};
    // The two pieces offer 20 bytes for a stream longer than 100. The answer is the same -7 as for
    // data that does not shrink.
    EXPECT_EQ(-7, CompressBuffer(type, input.data(), 8192, shortPieces, 2,
                                 nullptr, nullptr, nullptr));
  }
}

// A chunk of about 5000 compressed bytes.
std::vector<uint8_t> HalfRandomChunk() {
  auto input = testing::RandomBytes(4900, 3);
  // The 4900 random bytes hardly shrink, while the 3292 bytes of 'x' behind them almost vanish.
  // That keeps the stream above 3000 bytes and still within the eighth rule.
  input.resize(8192, 'x');
  return input;
}

TEST(CompressionFramework, SplitInputIsGatheredUnlessTheFirstPieceHoldsTheChunk) {
  const auto input = HalfRandomChunk();
  for (int type : {kLz4, kZlib}) {
    const auto compressed = Compress(type, input);
    // The cut at 3000 has to leave something for the second piece.
    ASSERT_GT(compressed.size(), 3000u);
    std::vector<uint8_t> first(compressed.begin(), compressed.begin() + 3000);
    std::vector<uint8_t> second(compressed.begin() + 3000, compressed.end());
    std::vector<uint8_t> output;
    EXPECT_EQ(8192, Decompress(type, {{first.data(), first.size()},
                                      {second.data(), second.size()}}, 8192, output));
    EXPECT_EQ(input, output);
    // A first piece longer than any compressed chunk is read alone: the
    // second piece (unreadable here) is never touched.
    std::vector<uint8_t> page(7500, 0x5A);
    // The page is 7500 bytes, above the 7168 that a compressed chunk can reach, so the stream must
    // lie wholly inside it. The 0x5A bytes behind the stream are not part of it and must not reach
    // the output.
    std::copy(compressed.begin(), compressed.end(), page.begin());
    EXPECT_EQ(8192, Decompress(type, {{page.data(), page.size()},
                                      {nullptr, 4096}}, 8192, output));
    EXPECT_EQ(input, output);
  }
}

// The partial LZ4 decoder, given more input than the block and a target
// beyond the block's content, decodes the bytes behind the block as well.
// A short chunk read from a page is decoded to its own length only.
TEST(CompressionFramework, ShortLz4ChunkInALongerPieceDecodesExactly) {
  const auto input = testing::TextBytes(3000, 8);
  const auto compressed = Compress(kLz4, input);
  ASSERT_FALSE(compressed.empty());
  std::vector<uint8_t> page = testing::RandomBytes(7500, 9);
  // The block is followed by random bytes, which a decoder running on would take for further
  // tokens.
  std::copy(compressed.begin(), compressed.end(), page.begin());
  std::vector<uint8_t> output;
  // The exact content length is asked for, and it is this length, not the length of the piece,
  // that ends the decoding.
  ASSERT_EQ(3000, Decompress(kLz4, {{page.data(), page.size()}}, 3000, output));
  EXPECT_TRUE(SameStart(input, output, 3000));
  // The first byte behind the content still has its fill value, so nothing was written past the
  // 3000 bytes.
  EXPECT_EQ(0xAA, output[3000]);
  // Asking for more than the chunk holds is refused.
  EXPECT_EQ(-52, Decompress(kLz4, {{const_cast<uint8_t *>(compressed.data()),
                                    compressed.size()}}, 8192, output));
  // The first byte announces at least 15 literals and each 0xFF adds 255 to that count, but the
  // input ends before the count does and no literal follows.
  uint8_t garbage[] = {0xF0, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(-52, Decompress(kLz4, {{garbage, sizeof garbage}}, 100, output));
}

TEST(CompressionFramework, Lz4StateComesFromTheLibrary) {
  EXPECT_GE(Lz4RegionOffset(), static_cast<size_t>(LZ4_sizeofState()));
  EXPECT_GE(Lz4RegionOffset(), 16384u);
  // The state comes first in the work area and the bounce region behind it.
  // LZ4_compressBound(8192) is 8192 + 32 + 16 = 8240 bytes, which must still fit behind the
  // offset.
  EXPECT_LE(Lz4RegionOffset() + LZ4_compressBound(CompressChunkSize),
            static_cast<int>(kCompressionWorkAreaSize));
}

TEST(CompressionOracle, Lz4BlocksInteroperateWithLiblz4) {
  for (uint32_t seed = 1; seed < 20; ++seed) {
    // Lengths run from 432 for seed 1 to 8190 for seed 19, so the remainder never wraps and no
    // input exceeds a chunk.
    const auto input = testing::TextBytes(seed * 431 % 8192 + 1, seed);
    const auto ours = Compress(kLz4, input);
    ASSERT_FALSE(ours.empty());
    std::vector<char> decoded(8192);
    ASSERT_EQ(static_cast<int>(input.size()),
              LZ4_decompress_safe(reinterpret_cast<const char *>(ours.data()),
                                  decoded.data(), static_cast<int>(ours.size()), 8192));
    EXPECT_TRUE(std::equal(input.begin(), input.end(),
                           reinterpret_cast<uint8_t *>(decoded.data())));

    // Sized with the library's bound so that the compressor cannot run out of room.
    std::vector<char> theirs(LZ4_compressBound(8192));
    const int size = LZ4_compress_HC(reinterpret_cast<const char *>(input.data()),
                                     theirs.data(), static_cast<int>(input.size()),
                                     static_cast<int>(theirs.size()), 9);
    std::vector<uint8_t> output;
    const int n = static_cast<int>(input.size());
    ASSERT_EQ(n, Decompress(kLz4, {{theirs.data(), static_cast<size_t>(size)}}, n, output));
    EXPECT_TRUE(SameStart(input, output, input.size()));
  }
}

std::string TempPath(const char *name) {
  return tesk::testing::BinaryDir() + "/compression_" + name;
}

// Reads raw bytes without skipping white space. A file that cannot be opened gives an empty
// vector, which then fails the comparison in the test.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the lz4 tool is started.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The lz4 tool's legacy format is a magic word and length-prefixed blocks.
TEST(CompressionOracle, Lz4ToolReadsAndWritesOurBlocks) {
  const auto input = testing::TextBytes(8192, 21);
  const auto block = Compress(kLz4, input);
  std::vector<uint8_t> legacy = {0x02, 0x21, 0x4C, 0x18};
  // Appends the block length in four bytes, lowest first: a length of 0x0123 becomes 23 01 00 00.
  for (int i = 0; i < 4; ++i) legacy.push_back(static_cast<uint8_t>(block.size() >> (8 * i)));
  legacy.insert(legacy.end(), block.begin(), block.end());
  const std::string ours = TempPath("ours.lz4"), plain = TempPath("plain");
  WriteFile(ours, legacy);
  // Needs the lz4 program on the path. The -f lets it overwrite files left by an earlier run.
  ASSERT_EQ(0, std::system(("lz4 -q -d -f " + ours + " " + plain).c_str()));
  EXPECT_EQ(input, ReadFile(plain));

  const std::string theirs = TempPath("theirs.lz4");
  ASSERT_EQ(0, std::system(("lz4 -q -l -f " + plain + " " + theirs).c_str()));
  const auto file = ReadFile(theirs);
  ASSERT_GT(file.size(), 8u);
  // The reverse of the prefix written above: four magic bytes, then the length with its lowest
  // byte first. The block starts at byte 8.
  const size_t size = file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24;
  std::vector<uint8_t> tool(file.begin() + 8, file.begin() + 8 + size);
  std::vector<uint8_t> output;
  ASSERT_EQ(8192, Decompress(kLz4, {{tool.data(), tool.size()}}, 8192, output));
  EXPECT_EQ(input, output);
  for (const auto &path : {ours, plain, theirs}) std::remove(path.c_str());
}

TEST(CompressionOracle, ZlibStreamsInteroperateWithZlib) {
  const auto input = testing::TextBytes(8192, 12);
  const auto ours = Compress(kZlib, input);
  ASSERT_FALSE(ours.empty());
  std::vector<uint8_t> decoded(8192);
  // Goes in as the capacity and comes back as the decoded length.
  uLongf decodedLength = decoded.size();
  ASSERT_EQ(Z_OK, uncompress(decoded.data(), &decodedLength, ours.data(), ours.size()));
  EXPECT_EQ(8192u, decodedLength);
  EXPECT_EQ(input, decoded);

  // zlib's own stream with a 32 KiB window and the highest level.
  std::vector<uint8_t> theirs(compressBound(8192));
  uLongf size = theirs.size();
  ASSERT_EQ(Z_OK, compress2(theirs.data(), &size, input.data(), input.size(), 9));
  std::vector<uint8_t> output;
  EXPECT_EQ(8192, Decompress(kZlib, {{theirs.data(), size}}, 8192, output));
  EXPECT_EQ(input, output);
}

TEST(CompressionFramework, ZlibShortTruncatedAndDictionaryStreams) {
  const auto input = testing::TextBytes(4000, 13);
  const auto compressed = Compress(kZlib, input);
  std::vector<uint8_t> stream = compressed, output;
  // The stream is intact but holds 4000 bytes. Asking for 8192 gives -52, while the broken streams
  // below give -3.
  EXPECT_EQ(-52, Decompress(kZlib, {{stream.data(), stream.size()}}, 8192, output));
  EXPECT_EQ(4000, Decompress(kZlib, {{stream.data(), stream.size()}}, 4000, output));
  EXPECT_EQ(input, std::vector<uint8_t>(output.begin(), output.begin() + 4000));
  EXPECT_EQ(-3, Decompress(kZlib, {{stream.data(), stream.size() / 2}}, 4000, output));

  z_stream z{};
  ASSERT_EQ(Z_OK, deflateInit(&z, 6));
  const char dictionary[] = "container volume";
  // A preset dictionary has to be set after deflateInit and before the first deflate. The
  // resulting stream can be decoded only by a reader that has the same dictionary.
  deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dictionary), sizeof dictionary);
  std::vector<uint8_t> withDictionary(8192);
  z.next_in = const_cast<Bytef *>(input.data());
  z.avail_in = 4000;
  z.next_out = withDictionary.data();
  z.avail_out = 8192;
  // With all the input present and room to spare, one call with Z_FINISH completes the stream, and
  // total_out is then its full length.
  ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  withDictionary.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(-3, Decompress(kZlib, {{withDictionary.data(), withDictionary.size()}},
                           4000, output));
}

TEST(CompressionFramework, EachThreadHasItsOwnWorkArea) {
  CompressionWorkArea *mine = GetCompressionWorkArea();
  EXPECT_EQ(mine, GetCompressionWorkArea());
  CompressionWorkArea *other = nullptr;
  // The join makes the write to `other` visible here. The pointer is only compared afterwards,
  // because the thread it belonged to has ended.
  std::thread([&] { other = GetCompressionWorkArea(); }).join();
  EXPECT_NE(mine, other);
}

TEST(CompressionFramework, CallerWorkAreaIsUsedAsGiven) {
  auto area = std::make_unique<CompressionWorkArea>();
  const auto input = testing::TextBytes(8192, 14);
  std::vector<uint8_t> out(8192), back(8192);
  struct iovec piece = {out.data(), out.size()};
  // The same area serves three codecs in turn, each compressing and then decompressing, so none
  // may count on finding it cleared.
  for (int type : {1, 2, 3}) {
    uint16_t length = 0;
    ASSERT_EQ(0, CompressBuffer(type, input.data(), 8192, &piece, 1, &length,
                                nullptr, area.get()));
    struct iovec in = {out.data(), length};
    EXPECT_EQ(8192, DecompressIov(type, &in, 1, back.data(), 8192, area.get()));
    EXPECT_EQ(input, back);
  }
}

}  // namespace
}  // namespace tesk
