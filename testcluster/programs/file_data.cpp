/*
 * Answers file data requests against a FileStore, which holds the bytes, and an FsNamespace, which
 * holds the attributes. ServeFileData parses the request once into Fields and passes it to the
 * handler for the procedure. The handlers that touch data resolve the request's fid to a primary
 * file with a base and a limit, so that an offset in a chunk becomes an offset in the whole file.
 * Each handler returns a serialised reply that starts with a status, and failures travel in that
 * status. Only reads fill the answer's bulk data.
 */
#include "testcluster/programs/file_data.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/file_read_extras.h"
#include "testcluster/programs/sim_attr.h"
#include "testcluster/programs/sim_fid_bytes.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kAllocateFidProc = 19;
constexpr uint16_t kImportFileChunkProc = 50;
constexpr uint16_t kFileReadProc = 22;
constexpr uint16_t kFileWriteProc = 23;
constexpr uint16_t kSyncFileProc = 24;
constexpr uint16_t kPunchHoleProc = 78;
constexpr uint16_t kSyncFileAndConfirmProc = 121;
constexpr uint16_t kFileReadMCProc = 122;
constexpr uint16_t kFileClusterScanProc = 129;
constexpr uint16_t kFileWriteMCProc = 123;
constexpr uint16_t kAdviseFileProc = 126;
constexpr uint16_t kUpdateAtimeProc = 403;

// Status of a write in which a block's bytes do not match the checksum sent with it.
constexpr int32_t kBadChecksum = 119;
// Status of a read whose data is on the tier; the volume id goes with it in field 16.
constexpr int32_t kTieredFile = 20023;
constexpr int32_t kTokenRefused = kDenied;

// The fields of one parsed message in wire order. Their `bytes` are views, so a Fields must not
// outlive the message it was parsed from.
struct Fields {
  std::vector<WireField> all;
  bool whole = false;
  // The first field wins when a number is repeated, so repeated fields have to be read by looping
  // over `all`. The pointer is good as long as this object is.
  const WireField *First(uint32_t number) const {
    for (const WireField &f : all) {
      if (f.number == number) return &f;
    }
    return nullptr;
  }
  // A field that is absent and one with another wire type both give `otherwise`.
  uint64_t Varint(uint32_t number, uint64_t otherwise = 0) const {
    const WireField *f = First(number);
    return f && f->wireType == 0 ? f->value : otherwise;
  }
};

// After a break `all` still holds the fields read before it, so `whole` has to be tested before an
// absent field is taken as really absent.
Fields Parse(std::string_view message) {
  Fields fields;
  fields.whole = WalkFields(message, [&](const WireField &f) { fields.all.push_back(f); });
  return fields;
}

// Reads a nested fid message. Inner fields left out count as 0, and a fid with container 0 is
// refused, so an empty message fails just as a missing one does.
bool FidOf(const Fields &fields, uint32_t number, SimFid *fid) {
  const WireField *f = fields.First(number);
  if (!f || f->wireType != 2) return false;
  const Fields inner = Parse(f->bytes);
  if (!inner.whole) return false;
  fid->cid = static_cast<uint32_t>(inner.Varint(1));
  fid->cinum = static_cast<uint32_t>(inner.Varint(2));
  fid->uniq = static_cast<uint32_t>(inner.Varint(3));
  return fid->cid != 0;
}

// The attributes of a file whose data the store holds: all of them when
// the namespace knows the file, else its type, size and chunk size.
std::string DataAttr(FileStore *store, const FsNamespace &names, const SimFid &primary) {
  std::string attr = SimAttrBytes(names, primary);
  if (!attr.empty()) return attr;
  WriteVarintField(2, 1, &attr);
  WriteVarintField(7, store->Size(primary), &attr);
  WriteVarintField(11, store->ChunkSize(primary), &attr);
  return attr;
}

// Checks the fid, the tier, the token and the range in that order, then builds blocks and payload
// together. Bulk data is handed to the answer only at the end, so each early return sends a status
// without data.
std::string Read(FileStore *store, FsNamespace *names, const std::string &raw,
                 const Fields &request, Answer *answer) {
  SimFid fid;
  if (!request.whole) return StatusOnly(kInvalid);
  if (const int error = ReadRequestFid(*names, raw, &fid)) return StatusOnly(error);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  const uint64_t offset = request.Varint(2);
  const uint64_t count = request.Varint(3);
  if (const uint64_t volid = store->TierVolume(target.primary)) {
    // Data that left the file servers (all of it, unless the tier model
    // says which clusters did).
    if (!store->tier().Offloaded(target.primary) ||
        store->tier().TouchesPurged(fid, offset, count)) {
      std::string reply = StatusOnly(kTieredFile);
      WriteVarintField(16, volid, &reply);
      return reply;
    }
  }
  if (const WireField *token = request.First(22)) {
    // A backend file read under a gateway token.
    SimFid backend;
    uint64_t expiry = 0;
    const std::string text(token->bytes);
    // An empty token passes. Any other must parse, name this very file, carry the same expiry as
    // field 23, and be neither expired nor revoked.
    if (!text.empty() && (!store->tier().ParseGatewayToken(text, &backend, &expiry) ||
                          !(backend == target.primary) || expiry != request.Varint(23) ||
                          expiry < store->tier().NowMs() || store->tier().Revoked(text))) {
      return StatusOnly(kTokenRefused);
    }
  }
  if (target.limit != 0 && offset + count > target.limit) return StatusOnly(kInvalid);
  // The reply's blocks and bulk are built in one pass over the pages: a
  // page kept compressed goes as it was written, whole, even when the read
  // takes only part of it (the block then stands for that part); the rest
  // goes plain.
  bool eof = false;
  // Position in the primary file: base 65536 and offset 100 give 65636. The limit above is
  // compared without the base because it counts from the start of the fid.
  const uint64_t start = target.base + offset;
  std::string payload;
  payload.reserve(count);
  std::string blocks;
  uint64_t total = 0;
  store->VisitPieces(target.primary, start, static_cast<uint32_t>(count), &eof,
                     [&](uint64_t at, size_t take, const SimPage *page) {
                       const uint64_t inPage = at % kSimPageSize;
                       std::string block;
                       // Length and checksum describe the compressed bytes, with the checksum
                       // counted from 0 since they have no position in the file. Field 3 marks the
                       // block as compressed and field 5 names the codec.
                       if (page && page->compressionType != 0) {
                         WriteVarintField(1, page->compressed.size(), &block);
                         WriteVarintField(2, SimXorChecksum(page->compressed, 0), &block);
                         WriteVarintField(3, 1, &block);
                         WriteVarintField(5, page->compressionType, &block);
                         payload += page->compressed;
                       } else {
                         // Remembers where this block begins in the payload, so that the checksum
                         // below covers just the bytes appended for it.
                         const size_t from = payload.size();
                         if (page) {
                           payload.append(page->bytes + inPage, take);
                         } else {
                           // No page means a hole, which is sent as zeros and gets a checksum like
                           // other data.
                           payload.append(take, '\0');
                         }
                         WriteVarintField(1, take, &block);
                         // The checksum's byte lanes follow the position in the page: for a piece
                         // that starts at in-page offset 6, the first byte goes to bit 8 * (6 mod
                         // 4) = 16.
                         WriteVarintField(
                             2, SimXorChecksum(std::string_view(payload).substr(from), inPage),
                             &block);
                       }
                       WriteBytesField(9, block, &blocks);
                       // Counts file bytes, not wire bytes: a page sent as 3000 compressed bytes
                       // still adds the full `take`.
                       total += take;
                     });
  std::string reply = StatusOnly(0);
  WriteVarintField(2, total, &reply);
  WriteVarintField(3, eof ? 1 : 0, &reply);
  // Placed at its in-page offset, the first page's data follows zeros.
  const bool inPage = store->readScript().placeAtInPageOffset() && total != 0;
  // A read that starts 100 bytes into a page gets 100 zeros in front, and field 5 is then 0. The
  // zeros belong to no block and are not in the total, so a reader has to skip them itself.
  if (inPage) payload.insert(0, start % kSimPageSize, '\0');
  WriteVarintField(5, inPage ? 0 : 1, &reply);
  reply += blocks;
  AppendReadExtras(store, names, raw, fid, target.primary, &reply);
  // Done after the checksums were computed and before encryption, so the damaged payload still
  // decrypts and the blocks describe the bytes as they were. The store is asked only when there is
  // a byte to change.
  if (!payload.empty() && store->TakeFlip()) payload[payload.size() / 2] ^= 0x5a;
  // Encryption comes last so that it covers the payload in its final form, padding included. Field
  // 12 gives the sealed length, which is 32 more than the payload for the IV and the tag: 100
  // bytes become 132. The fresh key travels in field 13.
  if (request.Varint(17) != 0 && !payload.empty()) {
    const std::string key = SimRandomKey();
    std::string sealed;
    if (!SimEncrypt(key, payload, &sealed)) return StatusOnly(5);
    WriteVarintField(12, sealed.size(), &reply);
    std::string keyMessage;
    WriteBytesField(1, key, &keyMessage);
    WriteBytesField(13, keyMessage, &reply);
    payload = std::move(sealed);
  }
  answer->bulk = std::move(payload);
  return reply;
}

// Works in two passes: the first cuts the bulk data into pieces and verifies them, the second
// stores them. A bad block therefore leaves the file untouched, even when good blocks came before
// it.
std::string Write(FileStore *store, FsNamespace *names, const Fields &request,
                  std::string_view bulk) {
  SimFid fid;
  if (!request.whole || !FidOf(request, 1, &fid)) return StatusOnly(kInvalid);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  std::string_view wire = bulk;
  // Declared outside the branch because `wire`, and through it the pieces, point into this string
  // until the last one is stored.
  std::string opened;
  if (const WireField *key = request.First(21)) {
    const Fields keyFields = Parse(key->bytes);
    const WireField *bytes = keyFields.First(1);
    if (!bytes || !SimDecrypt(bytes->bytes, bulk, &opened)) return StatusOnly(kInvalid);
    wire = opened;
  }
  const uint64_t offset = request.Varint(3);
  // Every block is checked before any byte is stored; plain blocks are
  // stored from the request's bulk as they are.
  struct Piece {
    // Counted from the start of the fid; the target's base is added only when the piece is stored.
    uint64_t at;  // offset in the fid
    std::string_view plain;
    uint32_t type;  // 0: sent plain
    std::string page;  // decompressed page of a compressed block
    // View of the block as sent, kept beside the decompressed page so that the store can be given
    // both forms.
    std::string_view compressed;
  };
  std::vector<Piece> pieces;
  // One codec for all compressed blocks of the request; without field 18 it is type 1.
  const uint32_t type = static_cast<uint32_t>(request.Varint(18, 1));
  // `position` runs through the wire bytes and `length` through the file bytes. They part at a
  // compressed block: one of 3000 bytes moves `position` by 3000 and `length` by a whole page.
  size_t position = 0;
  uint64_t length = 0;
  for (const WireField &f : request.all) {
    if (f.number != 13 || f.wireType != 2) continue;
    const Fields block = Parse(f.bytes);
    const uint64_t blockLength = block.Varint(1);
    // `position` never exceeds the size of `wire`, so the subtraction cannot wrap, and a block
    // that claims more than the rest is refused before it is cut out.
    if (!block.whole || blockLength > wire.size() - position) return StatusOnly(kInvalid);
    const std::string_view bytes = wire.substr(position, blockLength);
    position += blockLength;
    const bool compressed = block.Varint(3) != 0;
    const uint32_t expected = static_cast<uint32_t>(block.Varint(4));
    const uint64_t at = offset + length;
    // A plain block's checksum is laid out by its offset in the fid, a compressed one's from 0. A
    // plain block at offset 5 has its first byte at bit 8 * (5 mod 4) = 8.
    if (SimXorChecksum(bytes, compressed ? 0 : at) != expected) return StatusOnly(kBadChecksum);
    if (!compressed) {
      pieces.push_back({at, bytes, 0, {}, {}});
      length += bytes.size();
      continue;
    }
    Piece piece{at, {}, type, {}, bytes};
    // A compressed block has to give exactly one page, which is what lets `length` grow by a fixed
    // amount.
    if (!SimDecompress(type, bytes, kSimPageSize, &piece.page)) return StatusOnly(kInvalid);
    pieces.push_back(std::move(piece));
    length += kSimPageSize;
  }
  // The blocks must use up the bulk data exactly and add up to the length in field 2. When that
  // field is absent the sum is compared with itself and passes.
  if (position != wire.size() || length != request.Varint(2, length)) {
    return StatusOnly(kInvalid);
  }
  if (target.limit != 0 && offset + length > target.limit) return StatusOnly(kInvalid);
  for (const Piece &piece : pieces) {
    const uint64_t at = target.base + piece.at;
    if (piece.type == 0) {
      store->Write(target.primary, at, piece.plain);
      continue;
    }
    store->Write(target.primary, at, piece.page);
    // The store keeps compressed forms by page number, so only a piece that starts on a page
    // boundary of the primary file qualifies. Any other would lie across two pages and stays
    // stored as plain data alone.
    if (at % kSimPageSize == 0) {
      store->KeepCompressed(target.primary, at / kSimPageSize, piece.type,
                            std::string(piece.compressed));
    }
  }
  // Size and time are brought up to date before the attributes are serialised, so the reply shows
  // the file as it is after this write.
  names->GrowSize(target.primary, store->Size(target.primary));
  // A server that keeps the modification time itself stamps it now and
  // says so; else the client sends its own update later.
  const bool stamped = !store->writesLeaveMtime();
  if (stamped) names->TouchModified(target.primary);
  std::string reply = StatusOnly(0);
  WriteVarintField(2, length, &reply);
  std::string attr = SimAttrBytes(*names, target.primary);
  if (attr.empty()) {  // data the namespace does not know: what the store tells
    attr = DataAttr(store, *names, target.primary);
    const SimTime now = SimNow();
    if (stamped) WriteBytesField(14, SimTimeBytes(now.sec, now.frac), &attr);
  }
  WriteBytesField(4, attr, &reply);
  if (stamped) WriteVarintField(6, 1, &reply);
  return reply;
}

std::string FidMap(FileStore *store, const Fields &request) {
  SimFid primary;
  if (!request.whole || !FidOf(request, 1, &primary)) return StatusOnly(kInvalid);
  std::vector<SimFid> fids;
  bool eof = false;
  // The cap is applied before narrowing to 32 bits: a count of 4294967297 becomes 1024 and not 1.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(request.Varint(3), 1024));
  if (const int error = store->FidMap(primary, request.Varint(2), count, &fids, &eof)) {
    return StatusOnly(error);
  }
  std::string reply = StatusOnly(0);
  WriteVarintField(3, eof ? 1 : 0, &reply);
  for (const SimFid &fid : fids) WriteBytesField(4, FidBytes(fid), &reply);
  return reply;
}

// The new chunk's fid and, as a real server sends it, what the cluster
// knows of the chunk's container.
std::string Allocate(FileStore *store, const Fields &request,
                     const ContainerInfoSource &containers) {
  SimFid primary, fid;
  if (!request.whole || !FidOf(request, 1, &primary)) return StatusOnly(kInvalid);
  if (const int error = store->Allocate(primary, request.Varint(2), &fid)) return StatusOnly(error);
  std::string reply = StatusOnly(0);
  WriteBytesField(2, FidBytes(fid), &reply);
  // What the location server knows of the chunk's container, else a
  // location this server was given for it.
  std::string info;
  // With no source set, or one that knows nothing of the container, the store's own location
  // replaces whatever is in `info`. If that is empty too, the reply goes without field 3.
  if (!(containers && containers(fid.cid, &info))) info = store->ContainerLocation(fid.cid);
  if (!info.empty()) WriteBytesField(3, info, &reply);
  return reply;
}

// An import makes an existing chunk (field 7) chunk `index` (field 2) of
// the file (field 1); the reply names it as its fid.
std::string ImportChunk(FileStore *store, const Fields &request) {
  SimFid primary, chunk;
  if (!request.whole || !FidOf(request, 1, &primary) || !FidOf(request, 7, &chunk)) {
    return StatusOnly(kInvalid);
  }
  if (const int error = store->Import(primary, request.Varint(2), chunk)) return StatusOnly(error);
  std::string reply = StatusOnly(0);
  WriteBytesField(2, FidBytes(chunk), &reply);
  return reply;
}

// A cluster scan of a chunk whose data was offloaded: the tier model's
// records (blocks with their checksums, VCD, purged mark) from the offset
// of field 2 on, with an access token for the run when field 9 asks; or,
// for owned extents (field 4), the clusters still on the file servers
// when the scan is for an offload (field 5), else every cluster the chunk
// owns with its VCD.
std::string TieredScan(FileStore *store, const SimFid &chunk, const Fields &request) {
  TierModel &tier = store->tier();
  std::string reply = StatusOnly(0);
  // The presence of field 4 chooses the mode, not its value, so an owned scan can start at offset
  // 0.
  const bool owned = request.First(4) != nullptr;
  const bool forOffload = request.Varint(5) != 0;
  // Byte offset to cluster number, rounded down: 200000 / 65536 gives cluster 3.
  const uint64_t first = (owned ? request.Varint(4) : request.Varint(2)) / 65536;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(request.Varint(8, 64), 1024));
  bool more = false;
  const std::vector<SimTierCluster> clusters =
      tier.Clusters(chunk, first, owned ? 1024 : count, &more);
  for (const SimTierCluster &cluster : clusters) {
    std::string vcd;
    WriteVarintField(1, cluster.vcdCycle, &vcd);
    WriteVarintField(2, cluster.vcdSeq, &vcd);
    if (owned) {
      // An offload has nothing to fetch from a purged cluster, while other callers still need to
      // see that the chunk owns it.
      if (cluster.purged && forOffload) continue;
      std::string item;
      WriteVarintField(1, cluster.index * 65536, &item);
      WriteVarintField(2, 65536, &item);
      WriteBytesField(3, vcd, &item);
      WriteBytesField(4, item, &reply);
      continue;
    }
    // The run covers `count` cluster numbers, not `count` entries: from cluster 3 with a count of
    // 64 it ends after 66. Stopping at the first number beyond relies on the clusters coming in
    // ascending order.
    if (cluster.index >= first + count) break;
    std::string item;
    WriteVarintField(1, cluster.index, &item);
    if (cluster.compression != 0) WriteVarintField(2, cluster.compression, &item);
    // One field 5 per block, in the order of the blocks within the cluster.
    for (const SimTierBlock &block : cluster.blocks) {
      std::string rep;
      WriteVarintField(1, block.crc, &rep);
      WriteVarintField(2, block.compressed ? 1 : 0, &rep);
      WriteVarintField(4, block.clen, &rep);
      WriteBytesField(5, rep, &item);
    }
    WriteBytesField(6, vcd, &item);
    WriteVarintField(7, cluster.purged ? 1 : 0, &item);
    WriteBytesField(2, item, &reply);
  }
  WriteVarintField(3, !owned && more ? 1 : 0, &reply);
  if (owned) WriteVarintField(5, 1, &reply);  // the file lies on a tiered volume
  if (!owned && request.Varint(9) != 0) {
    // Computed once, so the expiry given to the token and the one told in field 7 are the same.
    // The token covers the same `first` and `count` as the scan.
    const uint64_t expiry = tier.NowMs() + tier.tokenLifetimeMs();
    WriteBytesField(6, tier.AccessToken(chunk, first, count, expiry), &reply);
    WriteVarintField(7, expiry, &reply);
  }
  return reply;
}

// Shared path of the procedures that need only a resolved fid. The reply starts out as a success,
// and each case adds its own fields or replaces it with an error.
std::string WithTarget(FileStore *store, FsNamespace *names, const Fields &request,
                       uint16_t procedure) {
  SimFid fid;
  if (!request.whole || !FidOf(request, 1, &fid)) return StatusOnly(kInvalid);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  std::string reply = StatusOnly(0);
  switch (procedure) {
    case kUpdateAtimeProc: {
      store->CountAtimeUpdate(target.primary);
      const uint64_t nowMs = static_cast<uint64_t>(CurrentClock().RealtimeNanos() / 1000000);
      names->SetTimesMs(target.primary, nullptr, &nowMs);
      return reply;
    }
    // A sync is only counted here; the confirming form below also returns the file's attributes.
    case kSyncFileProc:
      store->CountSync(target.primary);
      return reply;
    case kSyncFileAndConfirmProc:
      store->CountSync(target.primary);
      WriteBytesField(2, DataAttr(store, *names, target.primary), &reply);
      return reply;
    case kFileClusterScanProc: {
      // Asked for the fid of the request, not the primary file, because tier records are looked up
      // by chunk.
      if (store->tier().ChunkTiered(fid)) return TieredScan(store, fid, request);
      // Clusters from field 2 on, or owned extents from field 4 on, of
      // the data the file holds.
      const bool owned = request.First(4) != nullptr;
      const uint64_t from = owned ? request.Varint(4) : request.Varint(2);
      const size_t max = static_cast<size_t>(std::min<uint64_t>(request.Varint(8, 64), 1024));
      bool more = false;
      // The store numbers clusters within the primary file, while the reply counts from the fid.
      // With a base of 131072, an offset of 65536 starts the search at cluster 3, which goes out
      // as offset 65536 or as cluster 1.
      const std::vector<uint64_t> clusters =
          store->DataClusters(target.primary, (target.base + from) / 65536, max, &more);
      const uint64_t size = store->Size(target.primary);
      for (uint64_t cluster : clusters) {
        std::string item;
        if (owned) {
          const uint64_t at = cluster * 65536;
          WriteVarintField(1, at - target.base, &item);
          // The last extent is cut at the end of the file: with a size of 70000, cluster 1 starts
          // at 65536 and has 4464 bytes. This relies on each listed cluster starting below the
          // size.
          WriteVarintField(2, std::min<uint64_t>(65536, size - at), &item);
          WriteBytesField(4, item, &reply);
        } else {
          WriteVarintField(1, cluster - target.base / 65536, &item);
          WriteBytesField(2, item, &reply);
        }
      }
      WriteVarintField(3, more ? 1 : 0, &reply);
      if (owned) WriteBytesField(9, FidBytes(target.primary), &reply);
      if (owned && store->TierVolume(target.primary) != 0) WriteVarintField(5, 1, &reply);
      return reply;
    }
    case kPunchHoleProc: {
      const uint64_t offset = request.Varint(2), length = request.Varint(3);
      // Holes are made of whole 65536-byte clusters: offset 65536 with length 131072 is accepted,
      // length 1000 is not, and an empty hole is an error. A limit of 0 means the target has no
      // bound.
      if (offset % 65536 != 0 || length % 65536 != 0 || length == 0 ||
          (target.limit != 0 && offset + length > target.limit)) {
        return StatusOnly(kInvalid);
      }
      store->Punch(target.primary, target.base + offset, length);
      // Built after the punch, so the attributes describe the file with the hole in it.
      WriteBytesField(2, DataAttr(store, *names, target.primary), &reply);
      return reply;
    }
    default:
      return reply;
  }
}

}  // namespace

// Tells which numbers belong here, whether or not the MC forms are switched on. A new procedure
// has to be listed, or ServeFileData turns it away before its switch.
bool IsFileDataProcedure(uint16_t procedure) {
  switch (procedure) {
    case kGetFidMapProc:
    case kAllocateFidProc:
    case kImportFileChunkProc:
    case kFileReadProc:
    case kFileWriteProc:
    case kSyncFileProc:
    case kPunchHoleProc:
    case kSyncFileAndConfirmProc:
    case kFileReadMCProc:
    case kFileWriteMCProc:
    case kAdviseFileProc:
    case kUpdateAtimeProc:
    case kFileClusterScanProc:
      return true;
    default:
      return false;
  }
}

// True means the answer was filled, perhaps with an error status; false leaves it untouched. The
// store may be null, but `names` must point to a namespace whenever there is a store.
bool ServeFileData(FileStore *store, FsNamespace *names, uint16_t procedure,
                   const std::string &request, std::string_view bulk, Answer *answer,
                   const ContainerInfoSource &containers) {
  if (store == nullptr || !IsFileDataProcedure(procedure)) return false;
  if ((procedure == kFileReadMCProc || procedure == kFileWriteMCProc) && !store->mcServed()) {
    return false;
  }
  // The views in `fields` point into `request`, which therefore has to stay unchanged until the
  // handler returns.
  const Fields fields = Parse(request);
  switch (procedure) {
    case kFileReadProc:
    case kFileReadMCProc:
      answer->message = Read(store, names, request, fields, answer);
      return true;
    case kFileWriteProc:
    case kFileWriteMCProc:
      answer->message = Write(store, names, fields, bulk);
      return true;
    case kGetFidMapProc:
      answer->message = FidMap(store, fields);
      return true;
    case kAllocateFidProc:
      answer->message = Allocate(store, fields, containers);
      return true;
    case kImportFileChunkProc:
      answer->message = ImportChunk(store, fields);
      return true;
    case kAdviseFileProc:
      // Advice has no effect on the store, so it succeeds without a look at the fid or at whether
      // the request parsed.
      answer->message = StatusOnly(0);
      return true;
    // The listed procedures without a case of their own end up here, where a fid in field 1 is
    // required.
    default:
      answer->message = WithTarget(store, names, fields, procedure);
      return true;
  }
}

}  // namespace testcluster
}  // namespace tesk
