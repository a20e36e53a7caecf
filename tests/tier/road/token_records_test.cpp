// A token record cut to the bytes a request asks of its cluster, and
// merged with the previous one when their backend ranges run on.
#include <gtest/gtest.h>

#include "tier/road/tiered_road.h"

namespace tesk {
namespace {

// Checks how a token record is narrowed to a request and joined to its neighbour.
// TieredGetClusterParam turns a plain byte range of a cluster into stored bytes and block numbers,
// FillTokenParamFragInfo turns a range into backend fragments plus a hole, and TieredTokenMerge
// extends the previous record when the next one continues it. Cluster and Offloaded build the
// input records, and the last test covers the chunk index of a file offset.
fs::FidMsg Fid(uint32_t cid, uint32_t cinum) {
  fs::FidMsg fid;
  fid.set_cid(cid);
  fid.set_cinum(cinum);
  fid.set_uniq(1);
  return fid;
}

// A cluster of 8 blocks, offloaded when `purged`, with the given blocks
// compressed to the given lengths.
TieredTokenParam Cluster(bool purged, std::map<int, uint32_t> compressed = {}) {
  TieredTokenParam token;
  token.cluster.set_idx(3);
  token.cluster.set_purged(purged);
  for (int b = 0; b < 8; ++b) {
    auto *rep = token.cluster.add_blockreps();
    auto it = compressed.find(b);
    rep->set_compressed(it != compressed.end());
    // A plain block carries clen 0, so its stored size of 8192 has to follow from the compressed
    // flag and not from clen.
    rep->set_clen(it != compressed.end() ? it->second : 0);
  }
  return token;
}

TEST(TieredTokenCut, BackendOffsetsLengthsAndBlocks) {
  struct Case {
    const char *name;
    TieredTokenParam token;
    // Plain bytes within the cluster; the backend values on the next line count stored bytes and
    // differ once a compressed block lies before or inside the range.
    uint32_t offset, length;
    uint32_t backendOffset, backendLength, startBlock, numBlocks;
    bool compressed, offloaded;
    uint32_t hole;
  };
  // With blocks 0 and 1 stored in 3000 and 5000 bytes, block 2 starts at stored byte 8000. A
  // request for blocks 2 and 3 is not compressed, as both are plain, while one for blocks 0 and 1
  // shrinks from 16384 to 8000 bytes.
  const Case cases[] = {
      {"hole: no blocks", TieredTokenParam(), 8192, 16384, 8192, 16384, 1, 2, false, false, 16384},
      {"whole plain cluster", Cluster(true), 0, 65536, 0, 65536, 0, 8, false, true, 0},
      {"blocks 0 and 1 compressed, from block 2", Cluster(true, {{0, 3000}, {1, 5000}}), 16384,
       16384, 8000, 16384, 2, 2, false, true, 0},
      {"compressed block inside the range", Cluster(true, {{0, 3000}, {1, 5000}}), 0, 16384, 0,
       8000, 0, 2, true, true, 0},
      {"compression of a cluster still in its chunk does not count",
       Cluster(false, {{0, 3000}}), 0, 8192, 0, 8192, 0, 1, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TieredTokenParam token = c.token;
    uint32_t offset = 0, length = 0;
    TieredRoad::TieredGetClusterParam(&token, c.offset, c.length, &offset, &length);
    EXPECT_EQ(offset, c.backendOffset);
    EXPECT_EQ(length, c.backendLength);
    EXPECT_EQ(token.startBlockIdx, c.startBlock);
    EXPECT_EQ(token.numBlocks, c.numBlocks);
    EXPECT_EQ(token.isCompressed, c.compressed);
    EXPECT_EQ(token.isOffloaded, c.offloaded);
    EXPECT_EQ(token.holeLength, c.hole);
  }
}

TEST(TieredTokenCut, FragmentsOfTheTouchedBytes) {
  // A cluster still in its chunk reads from the chunk itself.
  TieredTokenParam local = Cluster(false);
  // The chunk's own fid and the cluster index are used here because the record is not purged: the
  // read starts at 3 * 65536 + 100 = 196708 in chunk 9.9.
  ASSERT_EQ(TieredRoad::FillTokenParamFragInfo(&local, Fid(9, 9), 3, 100, 8192), 0);
  ASSERT_EQ(local.numFrags, 1);
  EXPECT_EQ(local.frags[0].offset, 3u * 65536 + 100);
  EXPECT_EQ(local.frags[0].fid.cid(), 9u);
  EXPECT_EQ(local.totalLength, 8192u);

  // Offloaded over two backend pieces of 40000 and 25536 stored bytes: a
  // request from block 5 starts 960 bytes into the second.
  TieredTokenParam split = Cluster(true);
  split.frags[0].fid = Fid(500, 1);
  split.frags[0].offset = 1000;
  split.frags[0].length = 40000;
  split.frags[1].fid = Fid(500, 2);
  split.frags[1].offset = 0;
  split.frags[1].length = 25536;
  split.numFrags = 2;
  // Block 5 starts at stored byte 40960, past the 40000 bytes of the first piece. That piece is
  // dropped, the second moves to frags[0], and its offset grows by 40960 - 40000 = 960.
  ASSERT_EQ(TieredRoad::FillTokenParamFragInfo(&split, Fid(9, 9), 3, 5 * 8192, 16384), 0);
  ASSERT_EQ(split.numFrags, 1);
  EXPECT_EQ(split.frags[0].fid.cinum(), 2u);
  EXPECT_EQ(split.frags[0].offset, 960u);
  EXPECT_EQ(split.frags[0].length, 16384u);
  EXPECT_EQ(split.fragLength, 16384u);
  EXPECT_EQ(split.holeLength, 0u);

  // Backend bytes beyond the last piece are a hole.
  TieredTokenParam shortPiece = Cluster(true);
  shortPiece.frags[0].fid = Fid(500, 1);
  shortPiece.frags[0].length = 20000;
  shortPiece.numFrags = 1;
  // The piece ends at 20000, so 65536 - 20000 = 45536 bytes become the hole, and fragLength and
  // holeLength together still make up totalLength.
  ASSERT_EQ(TieredRoad::FillTokenParamFragInfo(&shortPiece, Fid(9, 9), 3, 0, 65536), 0);
  EXPECT_EQ(shortPiece.fragLength, 20000u);
  EXPECT_EQ(shortPiece.holeLength, 45536u);
  EXPECT_EQ(shortPiece.totalLength, 65536u);
}

TieredTokenParam Offloaded(uint32_t cinum, uint64_t offset, uint32_t length,
                           const std::string &token, uint64_t expiry) {
  TieredTokenParam t = Cluster(true);
  t.isOffloaded = true;
  // The record has an expiry of its own beside that of its fragment. This one is fixed so that
  // `expiry` varies the fragment's alone.
  t.tokenExpiryTime = 100;
  t.frags[0].fid = Fid(500, cinum);
  t.frags[0].offset = offset;
  t.frags[0].length = length;
  t.frags[0].token = token;
  t.frags[0].tokenExpiryTime = expiry;
  t.numFrags = 1;
  return t;
}

TEST(TieredTokenMerge, OnlyContiguousRangesOfOneBackendUnderOneToken) {
  struct Case {
    const char *name;
    TieredTokenParam previous, token;
    bool merged;
  };
  // This record and the next two start at 65536, right where the previous one ends, so the changed
  // field alone keeps them from merging.
  TieredTokenParam hole = Offloaded(1, 65536, 65536, "tok-abcd", 7);
  hole.holeLength = 100;
  TieredTokenParam local = Offloaded(1, 65536, 65536, "tok-abcd", 7);
  local.isOffloaded = false;
  TieredTokenParam otherExpiry = Offloaded(1, 65536, 65536, "tok-abcd", 7);
  otherExpiry.tokenExpiryTime = 200;
  // Tokens are compared by their endings: x1-abcd and x2-abcd merge, x-abcd and x-abce do not. The
  // gap case misses by one byte, 65537 against an end of 65536.
  const Case cases[] = {
      {"back to back", Offloaded(1, 0, 65536, "x1-abcd", 7), Offloaded(1, 65536, 100, "x2-abcd", 7),
       true},
      {"a gap", Offloaded(1, 0, 65536, "x-abcd", 7), Offloaded(1, 65537, 100, "x-abcd", 7), false},
      {"another backend", Offloaded(1, 0, 65536, "x-abcd", 7),
       Offloaded(2, 65536, 100, "x-abcd", 7), false},
      {"fragment expiries differ", Offloaded(1, 0, 65536, "x-abcd", 7),
       Offloaded(1, 65536, 100, "x-abcd", 8), false},
      {"token endings differ", Offloaded(1, 0, 65536, "x-abcd", 7),
       Offloaded(1, 65536, 100, "x-abce", 7), false},
      {"short tokens compare whole", Offloaded(1, 0, 65536, "ab", 7),
       Offloaded(1, 65536, 100, "ab", 7), true},
      {"a hole never merges", Offloaded(1, 0, 65536, "x-abcd", 7), hole, false},
      {"offloaded with local", Offloaded(1, 0, 65536, "x-abcd", 7), local, false},
      {"token expiries differ", Offloaded(1, 0, 65536, "x-abcd", 7), otherExpiry, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Work on copies, since a merge changes both records: the token is flagged and the previous
    // fragment grows.
    TieredTokenParam previous = c.previous, token = c.token;
    TieredRoad::TieredTokenMerge(&previous, &token);
    EXPECT_EQ(token.merged, c.merged);
    // After a merge the previous fragment covers both ranges, 65536 + 100 = 65636 bytes in the
    // first case; otherwise its length must not change.
    EXPECT_EQ(previous.frags[0].length, c.merged ? 65536u + c.token.frags[0].length : 65536u);
  }
}

TEST(TieredChunkIndex, FirstClusterStandsAlone) {
  const uint64_t chunk = 268435456;
  // The first 65536 bytes have index 0 to themselves. The rest of the first chunk is 1, so offset
  // `chunk` gives 268435456 / 268435456 + 1 = 2.
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(chunk, 0), 0u);
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(chunk, 65535), 0u);
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(chunk, 65536), 1u);
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(chunk, chunk), 2u);
  // A chunk size of zero gives index 0 instead of a division by zero.
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(0, 1u << 30), 0u);
  EXPECT_EQ(TieredRoad::GetChunkIdxForOffset(8192, 8192), 1u);  // small chunks below 64 KiB
}

}  // namespace
}  // namespace tesk
