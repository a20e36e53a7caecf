// Tiered token replies as a file server and a gateway may send them: a
// cluster scan and VCD locations become a descriptor, each cluster's token
// is cut to a request and merged with the one before, the stored bytes
// that follow in the input are checked and decompressed into blocks of
// exactly their size, and an encrypted gateway reply is opened into
// buffers of exactly the plain size. Nothing may be written past them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "braskgateway.pb.h"
#include "fuzz_input.h"
#include "tier/tokens/stripelet_token_cache.h"
#include "tier/road/tiered_road.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint32_t first = in.Byte() % 4 * 64;
  const uint32_t offset = in.Uint16() % 65536;
  const uint32_t length = 1 + in.Uint16() % (3 * 65536);
  fs::ScanFileClustersResponse scan;
  fs::braskgateway::GetVcdLocationsResponse locations;
  if (!scan.ParseFromString(in.Piece()) || !locations.ParseFromString(in.Piece())) return 0;
  fs::braskgateway::ClusterAccessInfo info;
  BuildClusterAccessInfo(scan, &locations, first, 64, &info);
  Check(info.clusters_size() <= 64 && info.clusters_size() == info.vcdlocations_size());

  // Tokens of [offset, offset + length) from cluster `first` on, widened to
  // blocks as the road does.
  const uint64_t padStart = offset - offset % 8192;
  const uint64_t padEnd = (offset + length + 8191) / 8192 * 8192;
  const int count = static_cast<int>((padEnd - padStart + padStart % 65536 + 65535) / 65536);
  std::vector<TieredTokenParam> tokens(static_cast<size_t>(count));
  fs::FidMsg chunk;
  chunk.set_cid(1);
  uint64_t done = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t inCluster = static_cast<uint32_t>((padStart + done) % 65536);
    const uint64_t left = padEnd - padStart - done;
    const uint32_t take =
        static_cast<uint32_t>(left + inCluster <= 65536 ? left : 65536 - inCluster);
    const uint32_t cluster = first + static_cast<uint32_t>(padStart / 65536) + i;
    StripeletTokenCache::FillEntryFromAccessInfo(cluster, &tokens[i], info);
    TieredRoad::FillTokenParamFragInfo(&tokens[i], chunk, cluster, inCluster, take);
    Check(tokens[i].numFrags <= 2);
    if (i > 0) TieredRoad::TieredTokenMerge(&tokens[i - 1], &tokens[i]);
    done += take;
  }

  // The stored bytes, in pieces of at most 8 KiB, as the bounce buffers.
  std::string stored = in.Piece();
  std::vector<iovec> source;
  for (size_t at = 0; at < stored.size(); at += 8192) {
    source.push_back({&stored[at], std::min<size_t>(8192, stored.size() - at)});
  }
  std::vector<std::vector<char>> blocks(static_cast<size_t>((padEnd - padStart) / 8192),
                                        std::vector<char>(8192));
  std::vector<iovec> destination;
  for (auto &b : blocks) destination.push_back({b.data(), b.size()});
  int produced = 0;
  TieredRoad::TieredDataProcess(tokens.data(), count, source, destination, true, &produced);

  // An encrypted reply opened into buffers of the plain size.
  fs::braskgateway::VcdDataReadResponse reply;
  if (!reply.ParseFromString(in.Piece())) return 0;
  std::string cipher = in.Rest();
  std::vector<iovec> cipherList;
  if (!cipher.empty()) cipherList.push_back({&cipher[0], cipher.size()});
  std::vector<char> plain(cipher.size() >= 32 ? cipher.size() - 32 : 0);
  std::vector<iovec> plainList;
  if (!plain.empty()) plainList.push_back({plain.data(), plain.size()});
  const int64_t n = TieredRoad::DecryptTieredReadData(reply, plainList, cipherList, cipher.size());
  // Whatever the reply claims, no more than the plain room counts as read,
  // and cipher text without its key never does.
  Check(static_cast<uint64_t>(std::max<int64_t>(n, 0)) <= plain.size());
  Check(n < 0 || !reply.isdataencrypted() || reply.has_encryptionkey());
  return 0;
}
