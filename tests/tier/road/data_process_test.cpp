// Stored bytes of a read state turned into file data: checksums of every
// offloaded block (computed here by the simulated server's own code),
// decompression by Debian's codecs' counterparts, holes zero-filled.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testcluster/programs/data_codecs.h"
#include "tier/road/tiered_road.h"

namespace tesk {
namespace {

using testcluster::SimCompress;
using testcluster::SimXorChecksum;

// Builds one-cluster tokens together with the bytes a backend would return for them, passes both
// to TieredRoad::TieredDataProcess and checks the plain bytes, the return code and the tokens'
// lastErr. Offload makes descriptors and stored bytes from seeded text, and Blocks makes the 8 KiB
// destination buffers. The tokens must come in the same order as their bytes in the source list.
// The fifth argument is true where source and destination are separate memory and false where one
// list serves as both.
std::string Text(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) out += "tiered block " + std::to_string(random() % 1000) + " ";
  out.resize(size);
  return out;
}

// One offloaded cluster's token for blocks [first, first + count) and the
// stored bytes of those blocks (compressed with `codec` when it saves).
struct Stored {
  TieredTokenParam token;
  std::string bytes;
};

Stored Offload(const std::string &plain, uint32_t first, uint32_t count, uint32_t codec) {
  Stored out;
  out.token.cluster.set_purged(true);
  if (codec != 0) out.token.cluster.set_compression(static_cast<fs::FileCompressionType>(codec));
  // All 8 blocks get a descriptor even when fewer are asked for, since the stored offset of a
  // block depends on the sizes of those before it. `plain` must therefore hold a whole cluster of
  // 65536 bytes.
  for (uint32_t b = 0; b < 8; ++b) {
    const std::string page = plain.substr(b * 8192, 8192);
    std::string packed;
    auto *rep = out.token.cluster.add_blockreps();
    if (codec != 0 && SimCompress(codec, page, &packed)) {
      rep->set_compressed(true);
      rep->set_clen(static_cast<uint32_t>(packed.size()));
    } else {
      packed = page;
    }
    // The checksum covers the stored form, so for a compressed block it is taken over the packed
    // bytes and not over the page.
    rep->set_crc(SimXorChecksum(packed, 0));
    if (b >= first && b < first + count) out.bytes += packed;
  }
  uint32_t offset = 0, length = 0;
  TieredRoad::TieredGetClusterParam(&out.token, first * 8192, count * 8192, &offset, &length);
  // The backend length counts stored bytes, so it is below count * 8192 when a block in the range
  // was compressed.
  out.token.totalLength = out.token.fragLength = length;
  return out;
}

std::vector<iovec> Blocks(std::string *memory, size_t count) {
  // The 0xEE filler makes a byte the call leaves unwritten differ from the text or zeros expected.
  // The iovecs point into `memory`, which must not be resized while they are in use.
  memory->assign(count * 8192, '\xEE');
  std::vector<iovec> list;
  for (size_t i = 0; i < count; ++i) list.push_back({&(*memory)[i * 8192], 8192});
  return list;
}

TEST(TieredDataProcess, DecompressesEveryCodecIntoItsBlocks) {
  const std::string plain = Text(65536, 1);
  for (uint32_t codec : {1u, 2u, 3u}) {
    SCOPED_TRACE(codec);
    Stored stored = Offload(plain, 0, 8, codec);
    // Guards the test itself: had no block shrunk, there would be nothing to decompress.
    ASSERT_TRUE(stored.token.isCompressed);
    // The stored bytes cut into uneven pieces: blocks span pieces.
    std::vector<iovec> source;
    std::string bounce = stored.bytes;
    for (size_t at = 0; at < bounce.size(); at += 3001) {
      source.push_back({&bounce[at], std::min<size_t>(3001, bounce.size() - at)});
    }
    std::string out;
    std::vector<iovec> destination = Blocks(&out, 8);
    int produced = 0;
    EXPECT_EQ(TieredRoad::TieredDataProcess(&stored.token, 1, source, destination, true,
                                            &produced),
              0);
    // The count is of plain bytes, not of the fewer stored ones.
    EXPECT_EQ(produced, 65536);
    EXPECT_TRUE(out == plain);
  }
}

TEST(TieredDataProcess, AFlippedByteFailsItsTokenOnly) {
  const std::string plain = Text(2 * 65536, 2);
  Stored first = Offload(plain.substr(0, 65536), 0, 8, 0);
  Stored second = Offload(plain.substr(65536), 0, 8, 0);
  std::string data = first.bytes + second.bytes;
  // 12345 - 8192 = 4153, so this hits block 1 of the first token; the second token's bytes start
  // at 65536.
  data[12345] ^= 0x10;
  std::vector<iovec> source;
  for (size_t i = 0; i < 16; ++i) source.push_back({&data[i * 8192], 8192});
  TieredTokenParam tokens[2] = {first.token, second.token};
  int produced = 0;
  EXPECT_EQ(TieredRoad::TieredDataProcess(tokens, 2, source, source, false, &produced), -5);
  EXPECT_EQ(tokens[0].lastErr, -5);
  EXPECT_EQ(tokens[1].lastErr, 0);
  // The count still covers both clusters, so a caller has to look at the return code or lastErr to
  // learn of the failure.
  EXPECT_EQ(produced, 2 * 65536);
}

TEST(TieredDataProcess, StoredBytesThatDoNotDecompressAreAnError) {
  const std::string plain = Text(65536, 3);
  Stored stored = Offload(plain, 0, 8, 2);
  // Garbage whose checksum is right: the descriptor is made to match it.
  std::string garbage(stored.bytes.size(), '\x7f');
  size_t at = 0;
  for (int b = 0; b < 8; ++b) {
    auto *rep = stored.token.cluster.mutable_blockreps(b);
    // The garbage is cut by stored size, as Offload laid the blocks out, so the slices add up to
    // garbage.size() and each checksum matches its own slice.
    const uint32_t size = rep->compressed() ? rep->clen() : 8192;
    rep->set_crc(SimXorChecksum(std::string_view(garbage).substr(at, size), 0));
    at += size;
  }
  std::vector<iovec> source = {{&garbage[0], garbage.size()}};
  std::string out;
  std::vector<iovec> destination = Blocks(&out, 8);
  int produced = 0;
  EXPECT_EQ(TieredRoad::TieredDataProcess(&stored.token, 1, source, destination, true, &produced),
            -5);
  EXPECT_EQ(stored.token.lastErr, -5);
}

TEST(TieredDataProcess, HolesAreZeroedAlsoThroughTheBounceBuffers) {
  // Token 0: a whole hole of one cluster; token 1: a compressed cluster.
  const std::string plain = Text(65536, 4);
  TieredTokenParam tokens[2];
  uint32_t offset = 0, length = 0;
  // A token without block descriptors comes out of this call as a hole of the requested length.
  TieredRoad::TieredGetClusterParam(&tokens[0], 0, 65536, &offset, &length);
  tokens[0].totalLength = 65536;
  Stored stored = Offload(plain, 0, 8, 3);
  tokens[1] = stored.token;
  // The hole takes up 65536 bytes of the source too, so the stored bytes of token 1 start behind
  // them. The 0x55 filler must not turn up in the output.
  std::string bounce(65536, '\x55');
  bounce += stored.bytes;
  std::vector<iovec> source = {{&bounce[0], bounce.size()}};
  std::string out;
  std::vector<iovec> destination = Blocks(&out, 16);
  int produced = 0;
  EXPECT_EQ(TieredRoad::TieredDataProcess(tokens, 2, source, destination, true, &produced), 0);
  EXPECT_EQ(produced, 2 * 65536);
  EXPECT_EQ(out.substr(0, 65536), std::string(65536, '\0'));
  EXPECT_TRUE(out.substr(65536) == plain);
}

TEST(TieredDataProcess, PartialHoleAfterTheFragments) {
  TieredTokenParam token;
  token.cluster.set_purged(true);
  for (int b = 0; b < 8; ++b) token.cluster.add_blockreps();
  uint32_t offset = 0, length = 0;
  TieredRoad::TieredGetClusterParam(&token, 0, 65536, &offset, &length);
  token.totalLength = 65536;
  token.fragLength = 20000;
  // 20000 + 45536 = 65536, and the hole starts inside block 2, at its byte 20000 - 16384 = 3616.
  token.holeLength = 45536;
  std::string data(65536, '\x33');
  std::vector<iovec> source = {{&data[0], data.size()}};
  for (int b = 0; b < 8; ++b) {
    // Blocks 3 to 7 carry the checksum of zeros although the buffer still holds 0x33 there, so a
    // check made before the hole is zeroed would fail. The value block 2 gets here is replaced
    // below.
    token.cluster.mutable_blockreps(b)->set_crc(
        SimXorChecksum(std::string(b < 2 ? data.substr(b * 8192, 8192) : std::string(8192, '\0')),
                       0));
  }
  // Block 2 holds the last 3616 fragment bytes and then zeros.
  std::string block2 = data.substr(16384, 3616) + std::string(8192 - 3616, '\0');
  token.cluster.mutable_blockreps(2)->set_crc(SimXorChecksum(block2, 0));
  int produced = 0;
  EXPECT_EQ(TieredRoad::TieredDataProcess(&token, 1, source, source, false, &produced), 0);
  EXPECT_EQ(data.substr(20000), std::string(45536, '\0'));
  EXPECT_EQ(data.substr(0, 20000), std::string(20000, '\x33'));
}

}  // namespace
}  // namespace tesk
