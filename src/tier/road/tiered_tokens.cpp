// The tokens of a tiered range: one per 64 KiB cluster from the file's
// token cache, cut to the bytes asked of its cluster, and merged with the
// previous token when their backend ranges run on.
#include <cstring>

#include "cidcache/grix_backoff.h"
#include "fs/data/data_path.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/road/tier_file_state.h"
#include "tier/road/tiered_road.h"

namespace tesk {

namespace {

// Expands to three arguments, to match a %llu.%llu.%llu in the format, and evaluates f three
// times, so pass a plain variable or reference.
#define TESK_FID_ARGS(f)                                                       \
  static_cast<unsigned long long>((f).cid()), static_cast<unsigned long long>((f).cinum()), \
      static_cast<unsigned long long>((f).uniq())

// False when there is no current trace, so callers need no null test of their own.
bool ProfileOn() {
  GTrace *trace = CurrentTrace();
  return trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
}

// Bytes one 8 KiB block takes up in the stored cluster. The compressed length counts only for an
// offloaded cluster, so token.isOffloaded must be set before the call; a block past the end of the
// record list counts as a full one. A block marked compressed with clen 3000 gives 3000 when
// offloaded and 8192 when not.
uint32_t StoredSize(const TieredTokenParam &token, int block) {
  if (block >= token.cluster.blockreps_size()) return kTierBlockBytes;
  const auto &rep = token.cluster.blockreps(block);
  return token.isOffloaded && rep.compressed() ? rep.clen() : kTierBlockBytes;
}

}  // namespace

// Walks the range cluster by cluster, with done holding the bytes earlier tokens cover. For offset
// 57344, length 16384 and two tokens, token 0 gets cluster 0 from 57344 for 8192 bytes and token 1
// gets cluster 1 from 0 for 8192. The caller sizes count to the clusters the range touches. The
// first failing cluster ends the call with its error: tokens before it stay filled, later ones are
// not reached.
int TieredRoad::FetchTieredTokens(Inode *inode, const fs::FidMsg &chunkFid, uint32_t uid,
                                  uint32_t chunkIdx, uint64_t offset, uint32_t length,
                                  TieredTokenParam *tokens, int count, bool *anyCompressed,
                                  bool *anyEncrypted) {
  // Read once, so that the start time and the closing trace agree even if the trace level changes
  // during the call.
  const bool profile = ProfileOn();
  const uint64_t startUs = profile ? NowMillis() * 1000 : 0;
  TESK_TRACE(Client, Debug,
             ">FetchTieredTokens uid %u FID %llu.%llu.%llu reqOff %llu reqLen %u numToken %d", uid,
             TESK_FID_ARGS(chunkFid), static_cast<unsigned long long>(offset), length, count);
  *anyCompressed = false;
  *anyEncrypted = false;
  uint32_t done = 0;
  TieredTokenParam *lastUnmerged = nullptr;
  for (int i = 0; i < count; ++i) {
    const uint32_t clusterIdx = static_cast<uint32_t>(offset / kTierClusterBytes) + i;
    const uint32_t inCluster = static_cast<uint32_t>((offset + done) % kTierClusterBytes);
    // The smaller of what is left of the range and what is left of the cluster.
    const uint32_t lengthInCluster = length - done + inCluster <= kTierClusterBytes
                                         ? length - done
                                         : kTierClusterBytes - inCluster;
    TESK_TRACE(Client, Debug,
               "%s: Token %d FID %llu.%llu.%llu clusterIdx %u reqOffInCluster %u clstLenToRead %u",
               "FetchTieredTokens", i, TESK_FID_ARGS(chunkFid), clusterIdx, inCluster,
               lengthInCluster);
    if (const int error = TieredGetToken(inode, chunkFid, uid, chunkIdx, clusterIdx, &tokens[i],
                                         inCluster, lengthInCluster)) {
      TESK_TRACE(Client, Debug,
                 "%s: TieredGetToken failed for fid %llu.%llu.%llu cluster offset %llu err %d",
                 "FetchTieredTokens", TESK_FID_ARGS(chunkFid),
                 static_cast<unsigned long long>(offset + done), error);
      return error;
    }
    if (tokens[i].isCompressed) *anyCompressed = true;
    if (tokens[i].wireSecurityEnabled) *anyEncrypted = true;
    // Compared with the last token that was not itself merged, since its fragment has grown to
    // hold the run so far: with three adjoining clusters in one backend file, tokens 1 and 2 both
    // fold into token 0. A token that does not merge, a hole included, starts the next run.
    if (lastUnmerged != nullptr) TieredTokenMerge(lastUnmerged, &tokens[i]);
    if (!tokens[i].merged) lastUnmerged = &tokens[i];
    done += lengthInCluster;
  }
  // Milliseconds are scaled to microseconds and printed in units of 100: 3 ms gives 3000 / 100 =
  // 30.
  if (profile) {
    TESK_TRACE(ProfileRpc, Debug,
               "<FetchTieredTokens took %ld 100us FID %llu.%llu.%llu off %llu len %u",
               static_cast<long>((NowMillis() * 1000 - startUs) / 100), TESK_FID_ARGS(chunkFid),
               static_cast<unsigned long long>(offset), length);
  }
  return 0;
}

// Takes the cluster's token from the file's cache, then cuts the caller's token in place to the
// bytes asked for. offsetInCluster must lie on a block boundary, because TieredGetClusterParam
// finds the first block by equality.
int TieredRoad::TieredGetToken(Inode *inode, const fs::FidMsg &chunkFid, uint32_t uid,
                               uint32_t chunkIdx, uint32_t clusterIdx, TieredTokenParam *token,
                               uint32_t offsetInCluster, uint32_t lengthInCluster) {
  TESK_TRACE(Client, Debug, "%s: %llu.%llu.%llu uid %d off %llu len %u", "TieredGetToken",
             TESK_FID_ARGS(chunkFid), int(uid), static_cast<unsigned long long>(offsetInCluster),
             lengthInCluster);
  StripeletTokenCache *cache = TokensOf(inode);
  // Goes round for as long as the cache answers kAgain, with no limit here; any other error is
  // returned with the token not cut.
  for (;;) {
    const int error = cache->GetStripeletToken(chunkFid, chunkIdx, clusterIdx, token, uid);
    if (error == 0) break;
    if (error == kAgain) {
      // The gateway's own waits are behind this answer already.
      TryAgainAtOnce("TieredGetToken", __LINE__);
      continue;
    }
    TESK_TRACE(Client, Debug,
               "%s: GetTieredAccessToken failed for fid %llu.%llu.%llu chunkIdx %u clusterIdx %u "
               "with error %d",
               "TieredGetToken", TESK_FID_ARGS(chunkFid), chunkIdx, clusterIdx, error);
    return error;
  }
  // Reached only with a token in hand, so a failed lookup does not mark the inode.
  path_->MarkTiered(inode);
  return FillTokenParamFragInfo(token, chunkFid, clusterIdx, offsetInCluster, lengthInCluster);
}

// Translates a plain byte range of the cluster into the range its stored blocks occupy, by adding
// up stored sizes from block 0. With offloaded blocks stored as 3000, 5000 and 8192 bytes, offset
// 8192 and length 16384 give backend offset 3000, backend length 13192, startBlockIdx 1 and
// numBlocks 2.
int TieredRoad::TieredGetClusterParam(TieredTokenParam *token, uint32_t offsetInCluster,
                                      uint32_t lengthInCluster, uint32_t *backendOffset,
                                      uint32_t *backendLength) {
  // The derived fields restart from zero because some are built by adding: numBlocks below,
  // fragLength later in FillTokenParamFragInfo.
  token->isCompressed = false;
  token->merged = false;
  token->isOffloaded = false;
  token->holeLength = 0;
  token->lastErr = 0;
  token->fragLength = 0;
  token->startBlockIdx = 0;
  token->numBlocks = 0;
  *backendOffset = 0;
  *backendLength = 0;
  // Without block records the whole request is a hole, and its offset and length stay in plain
  // bytes.
  if (token->cluster.blockreps_size() == 0) {
    token->holeLength = lengthInCluster;
    *backendOffset = offsetInCluster;
    *backendLength = lengthInCluster;
    token->startBlockIdx = offsetInCluster / kTierBlockBytes;
    token->numBlocks = lengthInCluster / kTierBlockBytes;
    return 0;
  }
  // Has to come before the walk, as StoredSize reads it to choose between compressed and full
  // length.
  token->isOffloaded = token->cluster.purged();
  uint32_t block = 0;
  uint32_t stored = 0;
  // Stops on equality, so an offset inside a block would run on to the end of the cluster and
  // leave numBlocks at 0.
  while (block * kTierBlockBytes != offsetInCluster && block < kTierBlocksPerCluster) {
    stored += StoredSize(*token, static_cast<int>(block));
    ++block;
  }
  *backendOffset = stored;
  token->startBlockIdx = block;
  uint32_t covered = 0;
  // A length ending inside a block takes in that whole block: 10000 bytes from block 0 cover
  // blocks 0 and 1.
  for (uint32_t b = block; covered < lengthInCluster && b < kTierBlocksPerCluster; ++b) {
    *backendLength += StoredSize(*token, static_cast<int>(b));
    ++token->numBlocks;
    covered += kTierBlockBytes;
    const bool compressed = token->isOffloaded &&
                            static_cast<int>(b) < token->cluster.blockreps_size() &&
                            token->cluster.blockreps(static_cast<int>(b)).compressed();
    // One compressed block in the range marks the whole token.
    if (compressed) {
      token->isCompressed = true;
      TESK_TRACE(Client, Debug, "%s: Block %d compressed %d clen %u", "TieredGetClusterParam",
                 int(b), 1, token->cluster.blockreps(static_cast<int>(b)).clen());
    }
  }
  return 0;
}

// Cuts the token's fragment list, which describes the whole cluster, to the bytes asked for. A
// cluster without block records becomes a hole with no fragments; one that is not offloaded
// becomes a single fragment of the chunk itself; an offloaded one keeps the fragment parts that
// cover the stored range, and any shortfall goes to holeLength. totalLength counts plain bytes in
// the first two cases and stored bytes in the last.
int TieredRoad::FillTokenParamFragInfo(TieredTokenParam *token, const fs::FidMsg &chunkFid,
                                       uint32_t clusterIdx, uint32_t offsetInCluster,
                                       uint32_t lengthInCluster) {
  TESK_TRACE(Client, Debug, "%s: Original Token numFrags %u", "FillTokenParamFragInfo",
             unsigned(token->numFrags));
  if (token->numFrags > 0) {
    const TieredFragment &f = token->frags[0];
    TESK_TRACE(Client, Debug, "%s: Original Token frag 0 fid %llu.%llu.%llu offset %llu length %u",
               "FillTokenParamFragInfo", TESK_FID_ARGS(f.fid),
               static_cast<unsigned long long>(f.offset), f.length);
  }
  if (token->numFrags > 1) {
    const TieredFragment &f = token->frags[1];
    TESK_TRACE(Client, Debug, "%s: Original Token frag 1 fid %llu.%llu.%llu offset %llu length %u",
               "FillTokenParamFragInfo", TESK_FID_ARGS(f.fid),
               static_cast<unsigned long long>(f.offset), f.length);
  }
  uint32_t b = 0, L = 0;
  TieredGetClusterParam(token, offsetInCluster, lengthInCluster, &b, &L);
  TESK_TRACE(Client, Debug, "%s:%llu.%llu.%llu clusterIdx %d bkClusterOff %u bkClusterLen %u",
             "FillTokenParamFragInfo", TESK_FID_ARGS(chunkFid), int(clusterIdx), b, L);
  TESK_TRACE(Client, Debug, "%s: compressed %d merged %d offloaded %d holeLength %u",
             "FillTokenParamFragInfo", int(token->isCompressed), int(token->merged),
             int(token->isOffloaded), token->holeLength);
  // Saved before the skip loop uses b up, so it stays relative to the start of the stored cluster
  // and not to a fragment.
  token->bkClusterOff = b;
  if (token->holeLength != 0) {
    token->numFrags = 0;
    token->totalLength = lengthInCluster;
    TESK_TRACE(Client, Debug, "%s: Full Hole tokenParam->numFrags %d tokenParam->totalLength %d",
               "FillTokenParamFragInfo", 0, int(lengthInCluster));
    return 0;
  }
  if (!token->isOffloaded) {
    TieredFragment &f = token->frags[0];
    // Drops whatever the cache put in this slot, token and expiry included, since the fragment now
    // names the chunk's own file.
    f = TieredFragment();
    f.fid = chunkFid;
    // Cluster 2 with offset 8192 gives 2 * 65536 + 8192 = 139264.
    f.offset = static_cast<uint64_t>(clusterIdx) * kTierClusterBytes + offsetInCluster;
    f.length = lengthInCluster;
    token->numFrags = 1;
    token->totalLength = token->fragLength = lengthInCluster;
    TESK_TRACE(Client, Debug, "%s: Non-Offloaded Backend Token numFrags %u",
               "FillTokenParamFragInfo", 1u);
    return 0;
  }
  token->totalLength = L;
  // Fragments wholly before the first touched block are skipped.
  int start = 0;
  const int frags = token->numFrags;
  // With fragments of 10000 and 20000 bytes and b = 12000, the first is skipped and b becomes
  // 2000, an offset into the second.
  while (start < frags && b >= token->frags[start].length) {
    b -= token->frags[start].length;
    ++start;
  }
  // No fragment reaches the range, or the token came with none: all the stored bytes asked for
  // count as a hole.
  if (start == frags) {
    token->numFrags = 0;
    token->holeLength = L;
    TESK_TRACE(Client, Debug, "%s: Full Hole Backend Token numFrags %u", "FillTokenParamFragInfo",
               0u);
    return 0;
  }
  // The skip loop left b below this fragment's length, so the subtraction cannot wrap and at least
  // one byte remains.
  token->frags[start].offset += b;
  token->frags[start].length -= b;
  int end = start;
  // Takes whole fragments until the last one needed, which is cut to the rest. With 4000 bytes
  // left in the first, 1500 in the second and L = 6000, fragLength becomes 5500 and the 500 bytes
  // still in L become holeLength.
  for (int j = start; j < frags && L > 0; ++j) {
    end = j;
    if (L > token->frags[j].length) {
      token->fragLength += token->frags[j].length;
      L -= token->frags[j].length;
    } else {
      token->frags[j].length = L;
      token->fragLength += L;
      L = 0;
    }
  }
  token->holeLength = L;
  TESK_TRACE(Client, Debug, "%s: startFrag %d endFrag %d tokenParam->numFrags %d",
             "FillTokenParamFragInfo", start, end, frags);
  // Moves the kept fragments to the front, because TieredTokenMerge takes frags[0] as the first
  // one. Ascending order is right here, as each target lies below its source.
  if (start > 0) {
    for (int j = start; j <= end; ++j) token->frags[j - start] = token->frags[j];
  }
  token->numFrags = static_cast<uint8_t>(end - start + 1);
  TESK_TRACE(Client, Debug, "%s: Backend Token numFrags %u fragLength %u holeLength %u",
             "FillTokenParamFragInfo", unsigned(token->numFrags), token->fragLength,
             token->holeLength);
  const TieredFragment &first = token->frags[0];
  TESK_TRACE(Client, Debug, "%s: Backend Token frag 0 fid %llu.%llu.%llu offset %llu length %u",
             "FillTokenParamFragInfo", TESK_FID_ARGS(first.fid),
             static_cast<unsigned long long>(first.offset), first.length);
  if (token->numFrags > 1) {
    const TieredFragment &second = token->frags[1];
    TESK_TRACE(Client, Debug, "%s: Backend Token frag 1 fid %llu.%llu.%llu offset %llu length %u",
               "FillTokenParamFragInfo", TESK_FID_ARGS(second.fid),
               static_cast<unsigned long long>(second.offset), second.length);
  }
  return 0;
}

// Joins token to previous by lengthening previous's last fragment, when both are the same kind of
// data in the same file and the ranges touch. Every early return leaves both tokens as they were,
// which simply means two separate reads.
void TieredRoad::TieredTokenMerge(TieredTokenParam *previous, TieredTokenParam *token) {
  // A hole has no bytes in the backend file, so a range running across it would not line up with
  // the blocks.
  if (previous->holeLength != 0 || token->holeLength != 0) {
    TESK_TRACE(Client, Debug, "%s: Skipped Merge prevToken->holeLength %u token->holeLength %u",
               "TieredTokenMerge", previous->holeLength, token->holeLength);
    return;
  }
  // With no fragments, frags[0] may still hold stale values and must not be compared.
  if (previous->numFrags == 0 || token->numFrags == 0) return;
  if (previous->isOffloaded != token->isOffloaded) {
    TESK_TRACE(Client, Debug, "%s: Skipped Merge prevToken->isOffloaded %d token->isOffloaded %d",
               "TieredTokenMerge", int(previous->isOffloaded), int(token->isOffloaded));
    return;
  }
  if (previous->isOffloaded && previous->tokenExpiryTime != token->tokenExpiryTime) {
    TESK_TRACE(Client, Debug,
               "%s: Skipped Merge prevToken->tokenExpiryTime %llu token->tokenExpiryTime %llu",
               "TieredTokenMerge", static_cast<unsigned long long>(previous->tokenExpiryTime),
               static_cast<unsigned long long>(token->tokenExpiryTime));
    return;
  }
  // The end of the previous range is in its last fragment, the start of the new one in the first.
  TieredFragment &q = previous->frags[previous->numFrags == 2 ? 1 : 0];
  TieredFragment &f = token->frags[0];
  TESK_TRACE(Client, Debug, "%s: prevFrag fid %llu.%llu.%llu offset %llu length %u",
             "TieredTokenMerge", TESK_FID_ARGS(q.fid), static_cast<unsigned long long>(q.offset),
             q.length);
  TESK_TRACE(Client, Debug, "%s: frag fid %llu.%llu.%llu offset %llu length %u",
             "TieredTokenMerge", TESK_FID_ARGS(f.fid), static_cast<unsigned long long>(f.offset),
             f.length);
  if (q.fid.cid() != f.fid.cid() || q.fid.cinum() != f.fid.cinum() ||
      q.fid.uniq() != f.fid.uniq()) {
    return;
  }
  if (token->isOffloaded) {
    if (q.tokenExpiryTime != f.tokenExpiryTime) {
      TESK_TRACE(Client, Debug,
                 "%s: Skipped Merge prevFrag->tokenExpiryTime %llu frag->tokenExpiryTime %llu",
                 "TieredTokenMerge", static_cast<unsigned long long>(q.tokenExpiryTime),
                 static_cast<unsigned long long>(f.tokenExpiryTime));
      return;
    }
    // The last 4 bytes of the gateway tokens name the backend range; a
    // token shorter than that is compared whole.
    const size_t tail = 4;
    const bool same = q.token.size() >= tail && f.token.size() >= tail
                          ? q.token.compare(q.token.size() - tail, tail, f.token,
                                            f.token.size() - tail, tail) == 0
                          : q.token == f.token;
    if (!same) {
      TESK_TRACE(Client, Debug, "%s: Skipped Merge prevFrag->token frag->token does not match",
                 "TieredTokenMerge");
      return;
    }
  }
  // Only an exact fit counts; a gap or an overlap keeps the tokens apart. Clusters 0 and 1 of a
  // chunk that is not offloaded, both read whole, fit as 0 + 65536 == 65536.
  if (q.offset + q.length != f.offset) return;
  // Only the length grows: the fragment keeps its own token and expiry, which is why those were
  // compared first. previous's totalLength and fragLength still count its own cluster alone.
  q.length += f.length;
  TESK_TRACE(Client, Debug, "%s: Merged new fid %llu.%llu.%llu offset %llu length %u",
             "TieredTokenMerge", TESK_FID_ARGS(q.fid), static_cast<unsigned long long>(q.offset),
             q.length);
  token->merged = true;
}

// Drops the cached tokens of the same clusters that FetchTieredTokens would visit for this offset
// and count, so the next fetch has to obtain them anew. Tokens already handed to a caller are not
// changed.
void TieredRoad::TieredTokenInvalidate(Inode *inode, const fs::FidMsg &chunkFid,
                                       uint32_t chunkIdx, uint64_t offset, uint32_t length,
                                       int count) {
  TESK_TRACE(Client, Debug, "%s: reqOff %llu reqLength %u numToken %d", "TieredTokenInvalidate",
             static_cast<unsigned long long>(offset), length, count);
  // Taken from the calling thread, whereas FetchTieredTokens is given its uid by the caller.
  const uint32_t uid = ThreadUid();
  StripeletTokenCache *cache = TokensOf(inode);
  for (int i = 0; i < count; ++i) {
    const uint32_t clusterIdx = static_cast<uint32_t>(offset / kTierClusterBytes) + i;
    TESK_TRACE(Client, Debug, "%s: Token %d chunkIdx %u clusterIdx %u uid %u",
               "TieredTokenInvalidate", i, chunkIdx, clusterIdx, uid);
    cache->InvalidateStripeletToken(chunkFid, chunkIdx, clusterIdx, uid);
  }
}

}  // namespace tesk
