// Our LZF codec against the stream format and Debian's liblzf.
#include <lzf.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "compression/test_data.h"
#include "platform/compression/compression.h"
#include "platform/compression/lzf.h"
#include "platform/compression/xor_checksum.h"

namespace tesk {
namespace {

// Tests the LZF codec against exact byte streams, against broken input and against liblzf in both
// directions. CompressInto compresses into pieces of chosen lengths and joins them again, and
// Decode reads a stream whole or cut in two, so the same stream can be followed across piece
// boundaries on either side. The results that recur are 0 or the output length for success, -7 for
// a stream that does not fit or is malformed, and -52 for a decoded length other than the one
// asked for.
constexpr int kLzf = static_cast<int>(CompressionType::Lzf);

struct Compressed {
  int result;
  std::vector<uint8_t> bytes;  // both pieces, concatenated
  uint32_t checksum;
};

// Each entry of `pieceLengths` becomes one output buffer. On failure `bytes` stays empty and only
// the result is of use.
Compressed CompressInto(const std::vector<uint8_t> &input,
                        std::vector<size_t> pieceLengths, int type = kLzf) {
  std::vector<std::vector<uint8_t>> pieces;
  std::vector<struct iovec> iov;
  for (size_t length : pieceLengths) pieces.emplace_back(length, 0xEE);
  for (auto &piece : pieces) iov.push_back({piece.data(), piece.size()});
  uint16_t length = 0;
  uint32_t checksum = 0;
  // The members of a braced list are evaluated from left to right, so CompressBuffer has stored
  // the checksum before the third member reads it.
  Compressed out{CompressBuffer(type, input.data(), static_cast<int>(input.size()),
                                iov.data(), static_cast<int>(iov.size()),
                                &length, &checksum, nullptr),
                 {}, checksum};
  if (out.result == 0) {
    for (auto &piece : pieces) {
      // Takes what is left of the stream, at most the piece: a 100-byte stream in pieces of 3 and
      // 1000 gives 3 bytes and then 97.
      const size_t take = std::min<size_t>(piece.size(), length - out.bytes.size());
      out.bytes.insert(out.bytes.end(), piece.begin(), piece.begin() + take);
    }
  }
  return out;
}

// One literal zero, 31 references of 7 + 255 + 2 = 264 bytes at distance 1, one reference of 3 + 2
// = 5 bytes and a run of two literals: 1 + 8184 + 5 + 2 = 8192. The stream itself is 2 + 93 + 5 =
// 100 bytes long.
std::vector<uint8_t> ZeroChunkStream() {
  std::vector<uint8_t> stream = {0x00, 0x00};
  for (int i = 0; i < 31; ++i) stream.insert(stream.end(), {0xE0, 0xFF, 0x00});
  stream.insert(stream.end(), {0x60, 0x00, 0x01, 0x00, 0x00});
  return stream;
}

// Cuts the stream at `cut`. The default is clamped to the stream's length, which leaves the second
// part empty, and then a single piece is passed. The output is always a whole chunk filled with
// 0xAA.
int Decode(const std::vector<uint8_t> &stream, int outputLength,
           std::vector<uint8_t> &output, size_t cut = SIZE_MAX) {
  output.assign(CompressChunkSize, 0xAA);
  cut = std::min(cut, stream.size());
  std::vector<uint8_t> first(stream.begin(), stream.begin() + cut);
  std::vector<uint8_t> second(stream.begin() + cut, stream.end());
  struct iovec iov[2] = {{first.data(), first.size()},
                         {second.data(), second.size()}};
  return DecompressIov(kLzf, iov, second.empty() ? 1 : 2, output.data(),
                       outputLength, nullptr);
}

TEST(Lzf, ZeroChunkGivesTheKnownStreamAndChecksum) {
  const std::vector<uint8_t> zeros(8192, 0);
  const auto out = CompressInto(zeros, {8192});
  ASSERT_EQ(0, out.result);
  EXPECT_EQ(ZeroChunkStream(), out.bytes);
  EXPECT_EQ(0x800001FFu, out.checksum);
  std::vector<uint8_t> decoded;
  EXPECT_EQ(8192, Decode(out.bytes, 8192, decoded));
  EXPECT_EQ(zeros, decoded);
}

TEST(Lzf, OutputPiecesDecideOnlyWhetherTheStreamFits) {
  const std::vector<uint8_t> zeros(8192, 0);
  // The stream is 100 bytes long, but a single piece of 100 is refused and 101 accepted, so
  // fitting takes more than the stream's own length. A split can need more still: 99 + 3 is
  // refused and 99 + 4 accepted.
  struct Case {
    std::vector<size_t> pieces;
    int result;
  } cases[] = {
      {{101}, 0},      {{100}, -7},      {{3, 1000}, 0}, {{5, 1000}, 0},
      {{99, 3}, -7},   {{99, 4}, 0},     {{3, 3}, -7},     {{0, 1000}, -7}, {{100, 0}, -7},
      {{50, 50}, -7},  {{97, 1000}, 0},  {{98, 1000}, 0},
      {{10, 10, 7000}, -7},  // at most two pieces: the chunk is stored as it is
  };
  for (const auto &c : cases) {
    const auto out = CompressInto(zeros, c.pieces);
    EXPECT_EQ(c.result, out.result) << c.pieces[0];
    if (out.result == 0) {
      EXPECT_EQ(ZeroChunkStream(), out.bytes) << c.pieces[0];
      EXPECT_EQ(0x800001FFu, out.checksum) << c.pieces[0];
    }
  }
}

TEST(Lzf, SplitOutputEqualsSinglePieceOutputAndItsChecksum) {
  for (const auto &input : {testing::TextBytes(8192), testing::TextBytes(3001, 5)}) {
    const auto whole = CompressInto(input, {8192});
    ASSERT_EQ(0, whole.result);
    // The second piece always has room for everything, so only the position of the boundary
    // changes from one round to the next.
    for (size_t first = 1; first < whole.bytes.size(); first += 37) {
      const auto split = CompressInto(input, {first, 8192});
      ASSERT_EQ(0, split.result) << first;
      EXPECT_EQ(whole.bytes, split.bytes) << first;
      EXPECT_EQ(ComputeXorChecksum(whole.bytes.data(), 0, whole.bytes.size()),
                split.checksum)
          << first;
    }
  }
}

TEST(Lzf, TypesZeroAndOneGiveTheSameStream) {
  const auto input = testing::TextBytes(8192, 3);
  EXPECT_EQ(CompressInto(input, {8192}, 0).bytes, CompressInto(input, {8192}, 1).bytes);
}

TEST(Lzf, ShortInputsMustSaveAnEighth) {
  EXPECT_EQ(-7, CompressInto({0, 0}, {100}).result);
  const auto sixteen = CompressInto(std::vector<uint8_t>(16, 'x'), {100});
  ASSERT_EQ(0, sixteen.result);
  // An eighth of 16 is 2, so 14 bytes is the most that may be stored.
  EXPECT_LE(sixteen.bytes.size(), 14u);
}

TEST(Lzf, DecodingStopsAtTheTokenThatReachesTheOutputLength) {
  std::vector<uint8_t> output;
  EXPECT_EQ(100, Decode(ZeroChunkStream(), 100, output));
  // The literal and the first reference give 1 + 264 = 265 bytes, indexes 0 to 264. That passes
  // the 100 asked for, so decoding stops there, and the call returns 100 rather than the bytes
  // written.
  EXPECT_EQ(0, output[264]);
  EXPECT_EQ(0xAA, output[265]);  // the next token would pass 100 + 264
  // The codec itself (the dispatcher refuses lengths above a chunk) bounds
  // output lengths near INT_MAX by the chunk size: the whole chunk is
  // decoded and is short of the length asked.
  std::vector<uint8_t> stream = ZeroChunkStream();
  struct iovec piece = {stream.data(), stream.size()};
  // INT_MAX - 263 is the smallest length at which adding a token's 264 bytes would overflow an
  // int.
  for (int asked : {INT_MAX - 263, INT_MAX}) {
    SCOPED_TRACE(asked);
    output.assign(CompressChunkSize, 0xAA);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-52, LZF().Decompress(&piece, 1, output.data(), asked, nullptr));
    // The message has no line end and may still sit in the stdio buffer, so it is flushed before
    // the captured text is read.
    std::fflush(stdout);
    EXPECT_EQ("inflate EBADE: ret:8192 outLen:" + std::to_string(asked),
              ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<uint8_t>(CompressChunkSize, 0), output);
  }
}

TEST(Lzf, CorruptOrShortStreamsAreRefused) {
  std::vector<uint8_t> output;
  // The reference points one byte back while nothing has been written yet.
  EXPECT_EQ(-7, Decode({0x20, 0x00, 0x00}, 10, output));        // reference first
  // The control byte 5 announces six literals, and only three follow.
  EXPECT_EQ(-7, Decode({0x05, 'a', 'b', 'c'}, 6, output));       // cut literal run
  EXPECT_EQ(-7, Decode({0x00, 'a', 0xE0}, 6, output));           // cut long reference
  // One byte has been written, and offset 1 means a distance of 2.
  EXPECT_EQ(-7, Decode({0x00, 'a', 0x20, 0x01}, 6, output));     // before the start
  // 50 bytes of output asked as 60.
  std::vector<uint8_t> fifty(50, 'q');
  const auto out = CompressInto(fifty, {100});
  ASSERT_EQ(0, out.result);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(-52, Decode(out.bytes, 60, output));
  std::fflush(stdout);
  EXPECT_EQ("inflate EBADE: ret:50 outLen:60", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(50, Decode(out.bytes, 50, output));
}

// Near the end of the input the first sixteen bytes behind a match's three
// are compared without the length limit: a match there may run two bytes
// past it, up to the input's end, and no literal tail is left.
TEST(Lzf, MatchNearTheEndMayRunPastItsLimitToTheInputsEnd) {
  std::vector<uint8_t> input;
  // Forty different bytes, so no match can be found before the repeat begins at byte 40.
  for (uint8_t b = 1; b <= 40; ++b) input.push_back(b);
  input.insert(input.end(), input.begin(), input.begin() + 19);  // 59 bytes
  const auto out = CompressInto(input, {100});
  ASSERT_EQ(0, out.result);
  // A literal run holds at most 32 bytes and is written as its length less one. The 40 literals
  // therefore become a run of 32 under control byte 31 and a run of 8 under control byte 7.
  std::vector<uint8_t> expected = {31};
  expected.insert(expected.end(), input.begin(), input.begin() + 32);
  expected.push_back(7);
  expected.insert(expected.end(), input.begin() + 32, input.begin() + 40);
  // 19 bytes at distance 40: long form, 19 - 2 - 7 = 10, offset 39.
  expected.insert(expected.end(), {0xE0, 10, 39});
  EXPECT_EQ(expected, out.bytes);
  std::vector<uint8_t> output;
  ASSERT_EQ(59, Decode(out.bytes, 59, output));
  EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
  EXPECT_EQ(ComputeXorChecksum(out.bytes.data(), 0, out.bytes.size()), out.checksum);
}

TEST(Lzf, DecoderRefusesInputItCannotTake) {
  std::vector<uint8_t> output(CompressChunkSize);
  std::vector<uint8_t> big(8192, 0);
  uint8_t one = 0;
  // Only the shape of the input is at fault in these two calls: the output length of 1 is in
  // range, and the answer is -22 instead of the -7 given for a malformed stream.
  struct iovec three[3] = {{&one, 1}, {&one, 1}, {&one, 1}};
  struct iovec tooLong[1] = {{big.data(), big.size()}};
  EXPECT_EQ(-22, DecompressIov(kLzf, three, 3, output.data(), 1, nullptr));
  EXPECT_EQ(-22, DecompressIov(kLzf, tooLong, 1, output.data(), 1, nullptr));
}

// Every stream liblzf writes, read from every split into two pieces.
TEST(LzfOracle, LiblzfStreamsDecodeFromAnySplit) {
  for (const auto &input : {testing::TextBytes(8192, 11), std::vector<uint8_t>(8192, 7),
                            testing::TextBytes(517, 2)}) {
    std::vector<uint8_t> stream(8192);
    const unsigned size = lzf_compress(input.data(), input.size(), stream.data(),
                                       stream.size());
    // lzf_compress returns 0 when its output does not fit, so this check comes before the resize.
    ASSERT_GT(size, 0u);
    stream.resize(size);
    // Cuts 1 to 40 are tried one by one, so that the boundary falls on each byte of the first
    // tokens; after that the cut moves on by 29.
    for (size_t cut = 1; cut <= size; cut += (cut < 40 ? 1 : 29)) {
      std::vector<uint8_t> output;
      ASSERT_EQ(static_cast<int>(input.size()),
                Decode(stream, static_cast<int>(input.size()), output, cut))
          << cut;
      EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin())) << cut;
    }
  }
}

TEST(LzfOracle, OurStreamsDecodeWithLiblzf) {
  std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(8192, 0)};
  for (uint32_t seed = 1; seed < 40; ++seed) {
    // Lengths run from 212 for seed 1 to 8019 for seed 38. Seed 39 wraps round to 38 bytes.
    auto text = testing::TextBytes(1 + seed * 211 % 8192, seed);
    // Stretches of random bytes between text give every token kind.
    auto noise = testing::RandomBytes(seed * 7, seed);
    text.insert(text.begin() + text.size() / 2, noise.begin(), noise.end());
    // The noise adds up to 273 bytes and can push a long text past a chunk, which CompressBuffer
    // would refuse: 8019 + 266 = 8285 is cut to 8192.
    text.resize(std::min<size_t>(text.size(), 8192));
    inputs.push_back(text);
  }
  for (const auto &input : inputs) {
    const auto out = CompressInto(input, {8192});
    // A text with much noise in it may save too little, and -7 is then an accepted answer with no
    // stream to decode.
    if (out.result == -7) continue;
    ASSERT_EQ(0, out.result);
    std::vector<uint8_t> decoded(8192);
    ASSERT_EQ(input.size(), lzf_decompress(out.bytes.data(), out.bytes.size(),
                                           decoded.data(), decoded.size()));
    decoded.resize(input.size());
    EXPECT_EQ(input, decoded);
  }
}

TEST(LzfOracle, GarbageNeverDecodesPastItsBound) {
  for (uint32_t seed = 1; seed < 300; ++seed) {
    auto stream = testing::RandomBytes(1 + seed % 200, seed);
    // Lengths from 0 to 8192 are possible, so even an empty output may be asked for.
    const int t = static_cast<int>(seed * 31 % 8193);
    std::vector<uint8_t> output;
    // The cut lies between 1 and the stream's length; at the full length the stream goes in as one
    // piece.
    const int result = Decode(stream, t, output, 1 + seed % stream.size());
    // Random bytes may happen to form valid tokens, so reaching the length asked for is as
    // acceptable as either error.
    EXPECT_TRUE(result == -7 || result == -52 || result == t) << result;
    // Decoding stops at the token that reaches `t`. Before that token fewer than `t` bytes are out
    // and it adds at most 264, so with t = 100 nothing from index 364 on may change. The buffer's
    // end caps the bound.
    const size_t bound = std::min(t + 264, 8192);
    for (size_t i = bound; i < output.size(); ++i) ASSERT_EQ(0xAA, output[i]);
  }
}

}  // namespace
}  // namespace tesk
