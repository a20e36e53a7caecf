// The reads behind the tokens: backend files through the file servers,
// objects and whole clusters (VCDs) through the volume's tiering gateway,
// with encrypted gateway replies received aside and decrypted into place,
// and the best-effort read-ahead and advice of backend ranges.
#include <algorithm>
#include <cstring>

#include "admin/container_admin.h"
#include "cidcache/grix_backoff.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "security/security.h"
#include "tier/road/tier_file_state.h"
#include "tier/road/tiered_road.h"

namespace tesk {

namespace gw = fs::braskgateway;

namespace {

constexpr uint16_t kVcdDataReadProc = 4;
// TieredDataRead gives up the whole read on this value, where other errors just mark their token.
constexpr int kOutOfDate = kFault;
constexpr int kBackendOffline = kNoDevice;
// TieredGWDataReadWithCrc passes on no more than this many entries of the cipher list for one
// cluster read.
constexpr size_t kMaxVcdCipherIovecs = 9;

#define TESK_FID_ARGS(f)                                                       \
  static_cast<unsigned long long>((f).cid()), static_cast<unsigned long long>((f).cinum()), \
      static_cast<unsigned long long>((f).uniq())

// Which list a gateway reply's data goes to, chosen once the reply says
// whether it is encrypted, and how many bytes arrived there.
struct ReadContext {
  // Borrowed pointers: the context lives on the stack of SendToGateway, which leaves them null for
  // a read-ahead.
  const gw::VcdDataReadResponse *reply = nullptr;
  std::vector<iovec> *plain = nullptr;
  std::vector<iovec> *cipher = nullptr;
  uint64_t arrived = 0;
};

// Reads the encrypted flag from the reply message, so the message must have been parsed before the
// transport asks for buffers.
void TieredVcdReadSetupIovCB(void *data, uint64_t pending, std::vector<iovec> *buffers) {
  auto *context = static_cast<ReadContext *>(data);
  const bool encrypted = TieredRoad::ReplyDataEncrypted(*context->reply);
  TESK_TRACE(Client, Debug, "%s: numIov %d numCipherIov %d isdataencrypted %d",
             "TieredVcdReadSetupIovCB", static_cast<int>(context->plain->size()),
             static_cast<int>(context->cipher->size()), int(encrypted));
  // Cipher text never lands in the plain list: without a cipher list the
  // transport finds no room for it and the read fails.
  *buffers = encrypted ? *context->cipher : *context->plain;
  // Stays 0 when the transport never asks for buffers, so a plain reply without data later counts
  // as zero bytes read, whatever its datalen says.
  context->arrived = pending;
}

bool ProfileOn() {
  GTrace *trace = CurrentTrace();
  return trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
}

// `*arrived`: the bytes of reply data received (none for a read-ahead).
int SendToGateway(FennClient *client, const fs::FidMsg &chunkFid,
                  const gw::VcdDataReadRequest &request, gw::VcdDataReadResponse *reply,
                  std::vector<iovec> &plain, std::vector<iovec> &cipher, bool readAhead,
                  uint64_t *arrived) {
  *arrived = 0;
  // Gateway requests go through the container cache, so a client with another kind of locations
  // gets kInvalid and nothing is sent.
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  if (locations == nullptr) return kInvalid;
  CidCache::GatewayReplyData data;
  ReadContext context;
  // A read-ahead sets no sizer: it has no buffers to offer, and `*arrived` stays 0.
  if (!readAhead) {
    context.reply = reply;
    context.plain = &plain;
    context.cipher = &cipher;
    data.sizer = TieredVcdReadSetupIovCB;
    data.sizerData = &context;
  }
  // The sizer works on locals of this function, so the call must be finished with them when it
  // returns.
  const int error =
      locations->cache().SendReqToBraskGw(chunkFid, kVcdDataReadProc, request, reply, data);
  *arrived = context.arrived;
  return error;
}

}  // namespace

bool TieredRoad::ReplyDataEncrypted(const gw::VcdDataReadResponse &reply) {
  return reply.isdataencrypted();
}

// Turns a gateway reply into the number of plain bytes now in `plain`, or a negative error. A
// plain reply is already in place and just needs its count limited; an encrypted one lies in
// `cipher` and is decrypted into `plain` here.
int64_t TieredRoad::DecryptTieredReadData(const gw::VcdDataReadResponse &reply,
                                          std::vector<iovec> &plain, std::vector<iovec> &cipher,
                                          uint64_t arrived) {
  const uint64_t n = reply.datalen();
  // The smallest of three limits wins: a datalen of 8192 with 4096 bytes arrived and room for 8192
  // counts as 4096.
  if (!ReplyDataEncrypted(reply)) {
    // Only what arrived in the caller's room counts as read.
    return static_cast<int64_t>(std::min({n, arrived, IovBytes(plain)}));
  }
  // Cipher text without its key, or longer than what arrived, cannot be
  // opened: never data.
  if (!reply.has_encryptionkey() || n > arrived) return -kEio;
  std::vector<iovec> in = SliceIovecs(cipher.data(), static_cast<int>(cipher.size()), 0, n);
  // The slice comes out short when the cipher list has less room than datalen; part of a cipher
  // text is not passed to Decrypt.
  if (IovBytes(in) != n) return -kEio;
  int produced = 0;
  const int error = fs::Security::GetSecurityInstance()->Decrypt(
      &reply.encryptionkey(), in.data(), static_cast<int>(in.size()), plain.data(),
      static_cast<int>(plain.size()), &produced);
  // Decrypt reports positive error numbers, while a positive result of this method is a byte
  // count, hence the sign.
  if (error != 0) return -error;
  return produced;
}

// Reads the fragments of all tokens, one after the other. Offloaded tokens land in `data` at
// position *bytesDone; the others go directly into the caller's buffers at a position derived from
// `logical`. A failed fragment leaves its error in the token and the walk goes on, so a later pass
// can tell which tokens to repeat. An out-of-date answer is the exception and ends the read at
// once.
int TieredRoad::TieredDataRead(Inode *inode, const fs::FidMsg &chunkFid,
                               TieredTokenParam *tokens, int count, std::vector<iovec> &data,
                               iovec *callerIovs, int callerCount, std::vector<iovec> &cipher,
                               uint32_t *bytesDone, bool *eof, uint64_t *backendBytes,
                               const DataReadPass &pass, bool *startPadDone, bool *endPadDone) {
  const bool profile = ProfileOn();
  const uint64_t startMs = profile ? NowMillis() : 0;
  *bytesDone = 0;
  // Trailing tokens whose single fragment was merged issue no read of their own. The end pad has
  // to be cut from the last token that does, so `last` steps back over them.
  int last = count - 1;
  while (last > 0 && tokens[last].merged && tokens[last].numFrags == 1) --last;
  uint64_t logical = 0;
  int result = 0;
  const uint64_t dataBytes = IovBytes(data);
  for (int i = 0; i < count; ++i) {
    TieredTokenParam &t = tokens[i];
    for (int j = 0; j < t.numFrags; ++j) {
      TieredFragment &f = t.frags[j];
      // A merged first fragment was read together with the token before it, so this token takes
      // over that token's outcome. *bytesDone stays where it is, as no read is issued here.
      if (j == 0 && t.merged) {
        t.lastErr = i > 0 ? tokens[i - 1].lastErr : t.lastErr;
        TESK_TRACE(Client, Debug,
                   "TieredDataRead: Skipped Merged Token %d/%d Frag %d/%d Backend fid "
                   "%llu.%llu.%llu offset %llu length %u err %d",
                   i, count, j, int(t.numFrags), TESK_FID_ARGS(f.fid),
                   static_cast<unsigned long long>(f.offset), f.length, t.lastErr);
        continue;
      }
      // On a later pass a fragment whose token stands at lastErr 0 is not read again. *bytesDone
      // still moves by its length, so the fragments after it find the same places in `data` as
      // before.
      if (pass.notFirstPass && t.lastErr == 0) {
        TESK_TRACE(Client, Debug,
                   "%s: Skipped Non-error Token %d/%d Frag %d/%d err %d Backend fid "
                   "%llu.%llu.%llu offset %llu length %u",
                   "TieredDataRead", i, count, j, int(t.numFrags), t.lastErr, TESK_FID_ARGS(f.fid),
                   static_cast<unsigned long long>(f.offset), f.length);
        *bytesDone += f.length;
        continue;
      }
      TESK_TRACE(Client, Debug,
                 "%s: Token %d/%d Frag %d/%d Backend fid %llu.%llu.%llu offset %llu length %u "
                 "bytesRead %u",
                 "TieredDataRead", i, count, j, int(t.numFrags), TESK_FID_ARGS(f.fid),
                 static_cast<unsigned long long>(f.offset), f.length, *bytesDone);
      uint64_t readOffset = f.offset;
      uint32_t readLength = f.length;
      std::vector<iovec> destination;
      bool direct = false;
      // The bounce buffers take whole fragments, pads included, because checksums cover whole
      // stored blocks. Direct reads have no such need and leave out the pads the caller did not
      // ask for.
      if (t.isOffloaded) {
        destination = SliceIovecs(data.data(), static_cast<int>(data.size()), *bytesDone,
                                  readLength);
      } else {
        direct = true;
        uint64_t at = logical;
        // With startPad 1000, the first token is read from 1000 bytes further on, into the start
        // of the caller's buffers. The min keeps the unsigned length from wrapping: a length of
        // 800 becomes 0.
        if (i == 0) {
          readOffset += pass.startPad;
          readLength -= std::min(readLength, pass.startPad);
        } else {
          // The caller's buffers begin startPad bytes into the first token, so every later token
          // lies that much nearer to their start.
          at -= pass.startPad;
        }
        if (i == last && j == t.numFrags - 1) readLength -= std::min(readLength, pass.endPad);
        // SliceIovecs may return less than readLength when the buffers end early; the size check
        // below relies on that.
        destination = SliceIovecs(callerIovs, callerCount, at, readLength);
      }
      TESK_TRACE(
          Client, Debug, "FragRead base %llx iov_len %d numRiov %d readFromGW %d isOff %d",
          static_cast<unsigned long long>(
              destination.empty() ? 0 : reinterpret_cast<uintptr_t>(destination[0].iov_base)),
          destination.empty() ? 0 : static_cast<int>(destination[0].iov_len),
          static_cast<int>(destination.size()), int(pass.gatewayPass), int(t.isOffloaded));
      int64_t r = 0;
      if (IovBytes(destination) != readLength ||
          (t.isOffloaded && *bytesDone + uint64_t(f.length) > dataBytes)) {
        // Backend bytes beyond the buffers of this read are refused, never
        // written past them.
        r = -kEio;
      } else if (readLength == 0) {
        // Nothing is left once the pads are cut: a success without a request.
        r = 0;
      } else if (pass.gatewayPass) {
        r = TieredObjectRead(chunkFid, readOffset, readLength, destination, cipher, f.token,
                             f.tokenExpiryTime);
        if (r < 0) {
          TESK_TRACE(Client, Debug,
                     "%s: TieredObjectRead failed for backend fid %llu.%llu.%llu offset %llu "
                     "length %u err %d",
                     "TieredDataRead", TESK_FID_ARGS(f.fid),
                     static_cast<unsigned long long>(readOffset), readLength, int(r));
        }
      } else {
        // Only offloaded fragments carry an access token, and the stripe depth is used as a size
        // check for these alone. The first pass leaves their checksums to TieredDataProcess, which
        // compares each block with the cluster's record.
        r = TieredFragRead(inode, f.fid, readOffset, readLength, destination, eof, backendBytes,
                           !pass.retryPass && t.isOffloaded, t.isOffloaded ? &f.token : nullptr,
                           f.tokenExpiryTime, t.isOffloaded && pass.ecStripeDepth != 0,
                           pass.ecStripeDepth);
        // The end of a backend file inside a fragment means that the token no longer matches the
        // file, so it is handled like an out-of-date answer. The flag is cleared because it speaks
        // of the backend file, not of the file being read.
        if (r == -kOutOfDate || *eof) {
          TESK_TRACE(Client, Debug,
                     "TieredDataRead: TieredFragRead hit EFAULT/eof fid %llu.%llu.%llu offset %llu "
                     "length %u isOffloaded %d err %d eof %d",
                     TESK_FID_ARGS(f.fid), static_cast<unsigned long long>(readOffset), readLength,
                     int(t.isOffloaded), int(r), int(*eof));
          *eof = false;
          return -kOutOfDate;
        }
        if (r < 0) {
          TESK_TRACE(Client, Debug,
                     "TieredDataRead: TieredFragReae failed for backend fid %llu.%llu.%llu offset "
                     "%llu length %u err %d",
                     TESK_FID_ARGS(f.fid), static_cast<unsigned long long>(readOffset), readLength,
                     int(r));
        }
      }
      // Tells the caller that the pads were already cut from the request, so they are not in its
      // buffers.
      if (r >= 0 && direct) {
        if (i == 0) *startPadDone = true;
        if (i == last) *endPadDone = true;
      }
      if (r >= 0) {
        if (j == 0) t.lastErr = 0;
      } else {
        // The token keeps its own error, while the return value is that of the latest failure.
        t.lastErr = static_cast<int32_t>(r);
        result = static_cast<int>(r);
      }
      *bytesDone += f.length;
    }
    // Nothing is written for the hole; its room in `data` is merely passed over, and
    // TieredDataProcess zeroes it.
    TESK_TRACE(Client, Debug, "TieredDataRead: Skipped Hole Length %u Token %d/%d", t.holeLength,
               i, count);
    *bytesDone += t.holeLength;
    // A token covers its cluster from startBlockIdx to the cluster's end, so the next one starts
    // at a cluster boundary. A startBlockIdx of 3 makes this step three blocks, 24 KiB, shorter
    // than a whole cluster.
    logical += static_cast<uint64_t>(kTierBlocksPerCluster - t.startBlockIdx) * kTierBlockBytes;
  }
  if (profile) {
    // Milliseconds times ten gives the unit of the message: 7 ms is printed as 70.
    TESK_TRACE(ProfileRpc, Debug, "<TieredDataRead took %ld 100us FID %llu.%llu.%llu len %u",
               static_cast<long>((NowMillis() - startMs) * 10), TESK_FID_ARGS(chunkFid),
               *bytesDone);
  }
  return result;
}

// Reads one fragment from a backend file through the file servers: offline check, attributes, size
// check, open, read, close. Returns the bytes read or a negative error; the order lets cheap
// refusals come before the file is opened.
int64_t TieredRoad::TieredFragRead(Inode *inode, const fs::FidMsg &backendFid, uint64_t offset,
                                   uint32_t length, std::vector<iovec> &iovs, bool *eof,
                                   uint64_t *backendBytes, bool firstPassOffloaded,
                                   const std::string *token, uint64_t tokenExpiry, bool checkSize,
                                   uint64_t expectedSize) {
  OfflineCidCache &offline = TierFileStateOf(path_, inode)->tokens.offline();
  // Refused without any request, so a dead container does not cost every fragment its own wait.
  if (offline.IsOffline(backendFid.cid())) {
    TESK_TRACE(Client, Debug,
               "%s: Read skipped for backend fid %llu.%llu.%llu offset %llu length %u! Marked "
               "down in TierTokenCache",
               "TieredFragRead", TESK_FID_ARGS(backendFid), static_cast<unsigned long long>(offset),
               length);
    return -kBackendOffline;
  }
  FileAttr attr;
  if (const int error = path_->GetattrOfBackend(backendFid, &attr)) {
    TESK_TRACE(Client, Debug, "%s: DoGetAttr failed for backend fid %llu.%llu.%llu err %d",
               "TieredFragRead", TESK_FID_ARGS(backendFid), error);
    // Whatever the error was, the container is marked, and further reads and advice of this open
    // file skip it while the mark stands.
    offline.MarkOffline(backendFid.cid());
    return -error;
  }
  // The size is compared in whole blocks: a file of 10000 bytes counts as 16384, which satisfies
  // an expected size of 16384 but not one of 24576. A file that is too small leaves its container
  // unmarked.
  const uint64_t blocks = (attr.fileSize + kTierBlockBytes - 1) / kTierBlockBytes;
  if (checkSize && expectedSize > blocks * kTierBlockBytes) {
    TESK_TRACE(Client, Debug,
               "%s: Invalid size for EC backend fid %llu.%llu.%llu nblocks %llu actual %llu "
               "expected %llu",
               "TieredFragRead", TESK_FID_ARGS(backendFid), static_cast<unsigned long long>(blocks),
               static_cast<unsigned long long>(blocks * kTierBlockBytes),
               static_cast<unsigned long long>(expectedSize));
    return -kNoEntry;
  }
  // From here on the backend inode must be given back, so failures below set `r` and run on to
  // CloseInode instead of returning.
  Inode *backend = path_->OpenInode(backendFid, attr);
  if (backend == nullptr) {
    TESK_TRACE(Client, Debug, "%s: Open failed for backend fid %llu.%llu.%llu", "TieredFragRead",
               TESK_FID_ARGS(backendFid));
    return -kNoEntry;
  }
  uint64_t local = 0;
  // Checksums are skipped here when an access token is passed or on the first pass over offloaded
  // data. The token string belongs to the caller and must stay alive during the call.
  int64_t r = path_->ReadRPC(backend, offset, length, offset + length,
                             static_cast<int32_t>(iovs.size()), iovs.data(), eof, nullptr, &local,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                             /*skipCrc=*/token != nullptr || firstPassOffloaded, true, true, 0,
                             true, nullptr, true,
                             token != nullptr ? token->c_str() : nullptr, tokenExpiry);
  if (r < 0) {
    TESK_TRACE(Client, Debug,
               "%s: ReadRPCInternal failed for backend fid %llu.%llu.%llu offset %llu length %u "
               "err %d",
               "TieredFragRead", TESK_FID_ARGS(backendFid), static_cast<unsigned long long>(offset),
               length, int(r));
  } else {
    // Added, not set, so that the caller gets a total over all fragments. Bytes of a stripelet
    // rejected just below are counted too.
    if (backendBytes != nullptr) *backendBytes += static_cast<uint64_t>(r);
    const uint64_t readBlocks = (static_cast<uint64_t>(r) + kTierBlockBytes - 1) / kTierBlockBytes;
    // With length 65536 and 40960 bytes read, the result becomes -kOutOfDate, which makes
    // TieredDataRead stop. Without the size check a short read is passed on as it is.
    if (checkSize && static_cast<uint64_t>(r) < length) {
      // An erasure-coded stripelet shorter than its stripe: out of date.
      TESK_TRACE(Client, Debug,
                 "%s: ReadRPCInternal failed for backend fid %llu.%llu.%llu offset %llu length %u "
                 "partial stripelet lblocks %u",
                 "TieredFragRead", TESK_FID_ARGS(backendFid),
                 static_cast<unsigned long long>(offset), length, unsigned(readBlocks));
      r = -kOutOfDate;
    }
  }
  path_->CloseInode(backend, false);
  return r;
}

// Repeats the read for as long as the answer is -kAgain; every other result, bytes or error, goes
// back to the caller. Each try builds a fresh request and reply in DoTieredObjectRead.
int64_t TieredRoad::TieredObjectRead(const fs::FidMsg &chunkFid, uint64_t offset,
                                     uint32_t length, std::vector<iovec> &iovs,
                                     std::vector<iovec> &cipher, const std::string &token,
                                     uint64_t tokenExpiry) {
  for (;;) {
    const int64_t r =
        DoTieredObjectRead(chunkFid, offset, length, iovs, cipher, token, tokenExpiry, false);
    if (r != -kAgain) return r;
    TryAgainAtOnce("TieredObjectRead", __LINE__);
  }
}

// One request for a range of an offloaded object, named by its token rather than by cluster. It
// serves real reads and read-aheads alike; `readAhead` decides whether data comes back. Returns
// bytes, 0 for a read-ahead, or a negative error.
int64_t TieredRoad::DoTieredObjectRead(const fs::FidMsg &chunkFid, uint64_t offset,
                                       uint32_t length, std::vector<iovec> &iovs,
                                       std::vector<iovec> &cipher, const std::string &token,
                                       uint64_t tokenExpiry, bool readAhead) {
  if (offset > UINT32_MAX) {
    // The request carries a 32-bit offset: a larger one would read
    // another range of the object.
    TESK_TRACE(Client, Debug, "%s: offset %llu does not fit the request", "DoTieredObjectRead",
               static_cast<unsigned long long>(offset));
    return -kInvalid;
  }
  gw::VcdDataReadRequest request;
  if (const int error =
          client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    // The client's calls return positive error numbers; here they are negated, since positive
    // results mean bytes.
    return -error;
  }
  request.set_withcrc(false);
  request.set_flag4(true);
  request.set_readahead(readAhead);
  request.set_objtoken(token);
  request.set_value14(tokenExpiry);
  request.set_objoffset(static_cast<uint32_t>(offset));
  request.set_objlength(length);
  gw::VcdDataReadResponse reply;
  uint64_t arrived = 0;
  if (const int error =
          SendToGateway(client_, chunkFid, request, &reply, iovs, cipher, readAhead, &arrived)) {
    TESK_TRACE(Client, Debug,
               "%s: SendReqToBraskGw failed for fid %llu.%llu.%llu offset %llu length %u ra %d "
               "err %d",
               "DoTieredObjectRead", TESK_FID_ARGS(chunkFid),
               static_cast<unsigned long long>(offset), length, int(readAhead), error);
    return -error;
  }
  // The reply to a read-ahead has no data to decrypt, and the caller passed no buffers for it.
  if (readAhead) return 0;
  return DecryptTieredReadData(reply, iovs, cipher, arrived);
}

// Reads the stored bytes of each token's cluster by its VCD through the gateway, asking for
// checksums. Unlike TieredDataRead it stops at the first failure, with *bytesDone at the start of
// the failed token and that token's lastErr unchanged.
int TieredRoad::TieredGWDataReadWithCrc(const fs::FidMsg &chunkFid, TieredTokenParam *tokens,
                                        int count, std::vector<iovec> &data, uint32_t *bytesDone,
                                        bool skipRead, std::vector<iovec> &cipher) {
  *bytesDone = 0;
  for (int i = 0; i < count; ++i) {
    TieredTokenParam &t = tokens[i];
    // A token that is already good keeps its bytes; its whole length is passed over to keep the
    // later ones in place.
    if (skipRead && t.lastErr == 0) {
      TESK_TRACE(Client, Debug, "%s: Skipped Non-error Token %d/%d", "TieredGWDataReadWithCrc", i,
                 count);
      *bytesDone += t.totalLength;
      continue;
    }
    // A token that is all hole has nothing stored to ask for, and its room is left unwritten here.
    if (t.holeLength == t.totalLength) {
      TESK_TRACE(Client, Debug, "%s: Skipped Full Hole Token %d/%d", "TieredGWDataReadWithCrc", i,
                 count);
      *bytesDone += t.totalLength;
      continue;
    }
    TESK_TRACE(Client, Debug, "%s: Token %d/%d Vcd offset %llu length %u",
               "TieredGWDataReadWithCrc", i, count,
               static_cast<unsigned long long>(t.bkClusterOff), t.fragLength);
    std::vector<iovec> destination =
        SliceIovecs(data.data(), static_cast<int>(data.size()), *bytesDone, t.fragLength);
    // The same first entries serve every token in turn: each reply is decrypted into its
    // destination before the next request is sent.
    std::vector<iovec> cipherPart(cipher.begin(),
                                  cipher.begin() + std::min(cipher.size(), kMaxVcdCipherIovecs));
    // A destination shorter than the fragment is refused before anything is sent.
    int64_t r = IovBytes(destination) == t.fragLength
                    ? TieredVcdRead(chunkFid, t, destination, cipherPart, true)
                    : -kEio;
    if (r < 0) {
      TESK_TRACE(Client, Debug,
                 "%s: TieredVcdRead failed for fid %llu.%llu.%llu Token %d offset %llu length %u "
                 "err %d",
                 "TieredGWDataReadWithCrc", TESK_FID_ARGS(chunkFid), i,
                 static_cast<unsigned long long>(t.bkClusterOff), t.fragLength, int(r));
      return static_cast<int>(r);
    }
    // Clears the error of an earlier pass, so that TieredDataProcess checks this token's blocks
    // again instead of skipping them.
    t.lastErr = 0;
    *bytesDone += static_cast<uint32_t>(r);
    TESK_TRACE(Client, Debug, "%s: Skipped Hole Length %u Token %d/%d", "TieredGWDataReadWithCrc",
               t.holeLength, i, count);
    *bytesDone += t.holeLength;
  }
  return 0;
}

// Same repetition as in TieredObjectRead: -kAgain sends the request once more, everything else is
// returned.
int64_t TieredRoad::TieredVcdRead(const fs::FidMsg &chunkFid, const TieredTokenParam &token,
                                  std::vector<iovec> &iovs, std::vector<iovec> &cipher,
                                  bool crcWanted) {
  for (;;) {
    const int64_t r = DoTieredVcdRead(chunkFid, token, iovs, cipher, crcWanted);
    if (r != -kAgain) return r;
    TryAgainAtOnce("TieredVcdRead", __LINE__);
  }
}

// One request for the stored bytes of one cluster. Returns the plain bytes now in `iovs`, or a
// negative error.
int64_t TieredRoad::DoTieredVcdRead(const fs::FidMsg &chunkFid, const TieredTokenParam &token,
                                    std::vector<iovec> &iovs, std::vector<iovec> &cipher,
                                    bool crcWanted) {
  gw::VcdDataReadRequest request;
  if (const int error =
          client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    return -error;
  }
  request.set_withcrc(crcWanted);
  request.set_flag4(true);
  request.set_readahead(false);
  *request.add_vcdids() = token.cluster.lvcdid();
  *request.add_fids() = chunkFid;
  // The request's ids, offsets and lengths are lists that belong together by position; one entry
  // in each describes the single range. This offset is the cluster's place in the chunk in bytes,
  // the next one the range's place in the stored cluster.
  request.add_clusteroffsets(token.cluster.idx() * kTierClusterBytes);
  request.add_offsets(token.bkClusterOff);
  request.add_lengths(token.fragLength);
  // The cluster's access token, not the per-fragment object token that DoTieredObjectRead sends.
  request.set_token(token.accessToken);
  request.set_value6(token.tokenExpiryTime);
  gw::VcdDataReadResponse reply;
  uint64_t arrived = 0;
  if (const int error =
          SendToGateway(client_, chunkFid, request, &reply, iovs, cipher, false, &arrived)) {
    const fs::LocalVcdidMsg &vcd = token.cluster.lvcdid();
    TESK_TRACE(Client, Debug,
               "%s: SendReqToBraskGw failed for fid %llu.%llu.%llu offset %llu length %u vcd "
               "%llu.%llu.%u err %d",
               "DoTieredVcdRead", TESK_FID_ARGS(chunkFid),
               static_cast<unsigned long long>(token.bkClusterOff), token.fragLength,
               static_cast<unsigned long long>(vcd.cycleid()),
               static_cast<unsigned long long>(vcd.seqnum()), vcd.subid(), error);
    return -error;
  }
  return DecryptTieredReadData(reply, iovs, cipher, arrived);
}

// Asks the gateway to read a range of an object ahead. It calls DoTieredObjectRead directly, so
// -kAgain is handed back instead of repeated. The empty list can stand for both buffers because a
// read-ahead uses neither.
int TieredRoad::TieredObjectRA(const fs::FidMsg &chunkFid, uint64_t offset, uint32_t length,
                               const std::string &token, uint64_t tokenExpiry) {
  std::vector<iovec> none;
  return static_cast<int>(
      DoTieredObjectRead(chunkFid, offset, length, none, none, token, tokenExpiry, true));
}

// Asks the file server to bring a backend range into memory, by the same steps as TieredFragRead
// but without a result: failures are traced and dropped, as the later read does not depend on the
// advice.
void TieredRoad::TieredFragAdvise(Inode *inode, const fs::FidMsg &backendFid, uint64_t offset,
                                  uint32_t length, const std::string *token, uint64_t tokenExpiry,
                                  uint64_t expectedSize) {
  // The same offline list as for reads: a container that failed a read gets no advice, and one
  // that fails here is skipped by reads.
  OfflineCidCache &offline = TierFileStateOf(path_, inode)->tokens.offline();
  if (offline.IsOffline(backendFid.cid())) {
    TESK_TRACE(Client, Debug,
               "%s: Skipped for backend fid %llu.%llu.%llu offset %llu length %u Marked down in "
               "TierTokenCache",
               "TieredFragAdvise", TESK_FID_ARGS(backendFid),
               static_cast<unsigned long long>(offset), length);
    return;
  }
  TESK_TRACE(Client, Debug, ">TieredFragAdvise fid %llu.%llu.%llu offset %llu length %u",
             TESK_FID_ARGS(backendFid), static_cast<unsigned long long>(offset), length);
  FileAttr attr;
  if (const int error = path_->GetattrOfBackend(backendFid, &attr)) {
    TESK_TRACE(Client, Debug, "%s: DoGetAttr failed for backend fid %llu.%llu.%llu err %d",
               "TieredFragAdvise", TESK_FID_ARGS(backendFid), error);
    offline.MarkOffline(backendFid.cid());
    return;
  }
  // Rounded up to whole blocks as in TieredFragRead. An expectedSize of 0 passes with any file, so
  // no separate switch is needed.
  const uint64_t actual = (attr.fileSize + kTierBlockBytes - 1) / kTierBlockBytes * kTierBlockBytes;
  if (expectedSize > actual) {
    TESK_TRACE(Client, Debug,
               "%s: Invalid size for EC backend fid %llu.%llu.%llu actual %llu expected %llu",
               "TieredFragAdvise", TESK_FID_ARGS(backendFid),
               static_cast<unsigned long long>(actual),
               static_cast<unsigned long long>(expectedSize));
    return;
  }
  Inode *backend = path_->OpenInode(backendFid, attr);
  if (backend == nullptr) {
    TESK_TRACE(Client, Debug, "%s: Open failed for backend fid %llu.%llu.%llu err %d",
               "TieredFragAdvise", TESK_FID_ARGS(backendFid), kNoEntry);
    return;
  }
  const int error = path_->AdviseFile(backend, fs::ADVISE_FILE_WILLNEED, offset, length, false,
                                      token != nullptr ? token->c_str() : nullptr, tokenExpiry);
  if (error != 0) {
    TESK_TRACE(Client, Debug,
               "%s: AdviseFile failed for backend fid %llu.%llu.%llu offset %llu length %u err %d",
               "TieredFragAdvise", TESK_FID_ARGS(backendFid),
               static_cast<unsigned long long>(offset), length, error);
  }
  // Reached whether or not the advice succeeded, since the inode opened above must be given back
  // in both cases.
  path_->CloseInode(backend, false);
  TESK_TRACE(Client, Debug, "<TieredFragAdvise fid %llu.%llu.%llu offset %llu length %u err %d",
             TESK_FID_ARGS(backendFid), static_cast<unsigned long long>(offset), length, error);
}

}  // namespace tesk
