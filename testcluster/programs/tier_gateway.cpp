/*
 * Plays the gateway in front of offloaded data: a client trades an access token for cluster
 * locations and gateway tokens, then reads backend ranges with those tokens, or reads stored
 * clusters directly with the access token. Serve dispatches on the procedure and puts the
 * handler's serialized reply in the message, while data that was read goes in the answer's bulk.
 * Tokens, transfers, delays and scripted answers live in the tier model reached through the store,
 * so the program itself holds only two pointers. Transfers take effect during polling: Finish
 * changes the file when a status call sees success.
 */
#include "testcluster/programs/tier_gateway.h"

#include <algorithm>

#include "braskgateway.pb.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace gw = fs::braskgateway;

namespace {
constexpr uint16_t kGetVcdLocationsProc = 2;
constexpr uint16_t kVcdDataReadProc = 4;
constexpr uint16_t kFileTransferProc = 5;
constexpr uint16_t kIsVcdPresentProc = 10;
constexpr uint16_t kAllocStripeProc = 1000;
constexpr uint16_t kDeleteStripeProc = 1001;
constexpr int32_t kTokenRefused = kDenied;

SimFid FromMsg(const fs::FidMsg &fid) { return SimFid{fid.cid(), fid.cinum(), fid.uniq()}; }

void ToMsg(const SimFid &fid, fs::FidMsg *out) {
  out->set_cid(fid.cid);
  out->set_cinum(fid.cinum);
  out->set_uniq(fid.uniq);
}

// A token is good while it is unexpired, was not revoked and travels with
// the expiry it was minted with.
bool TokenGood(const TierModel &tier, const std::string &token, uint64_t mintedExpiry,
               uint64_t sentExpiry) {
  // The expiry is inclusive: a token minted for 5000 is still good when NowMs is 5000 and refused
  // at 5001. Comparing with the sent expiry first means a client must echo the exact value it was
  // given.
  return mintedExpiry == sentExpiry && mintedExpiry >= tier.NowMs() && !tier.Revoked(token);
}

// Seals `data` when the tier sends it encrypted.
bool Deliver(bool secure, std::string data, gw::VcdDataReadResponse *out, Answer *answer) {
  // Each sealed reply gets its own key, which travels in the same reply. The output fields are
  // touched only after encryption succeeds, so on failure neither the status nor the bulk is set
  // and the caller must supply the status.
  if (secure) {
    const std::string key = SimRandomKey();
    std::string sealed;
    if (!SimEncrypt(key, data, &sealed)) return false;
    out->set_isdataencrypted(true);
    out->mutable_encryptionkey()->set_key(key);
    data.swap(sealed);
  }
  out->set_status(0);
  // Taken after the swap, so for sealed data this is the length of the ciphertext, matching the
  // bulk.
  out->set_datalen(static_cast<uint32_t>(data.size()));
  answer->bulk = std::move(data);
  return true;
}

}  // namespace

std::string TierGatewayProgram::Locations(const std::string &request) {
  gw::GetVcdLocationsRequest in;
  gw::GetVcdLocationsResponse out;
  SimFid chunk;
  uint64_t first = 0, expiry = 0;
  uint32_t count = 0;
  TierModel &tier = store_->tier();
  // A token that cannot be parsed is kInvalid here; one that parses but is expired, revoked or
  // sent with another expiry is refused below.
  if (!in.ParseFromString(request) ||
      !tier.ParseAccessToken(in.token(), &chunk, &first, &count, &expiry)) {
    out.set_status(kInvalid);
    return out.SerializeAsString();
  }
  if (!TokenGood(tier, in.token(), expiry, in.value3())) {
    out.set_status(kTokenRefused);
    return out.SerializeAsString();
  }
  bool more = false;
  // One expiry is used for all gateway tokens of this reply and returned in value3. DataRead
  // compares it with the request's value14, so the client has to send it back unchanged.
  const uint64_t gatewayExpiry = tier.NowMs() + tier.tokenLifetimeMs();
  std::vector<SimFid> backends;
  for (const SimTierCluster &cluster : tier.Clusters(chunk, first, count, &more)) {
    // Clusters past the token's run are cut off. With first 4 and count 3, indexes 4 to 6 are
    // served and 7 ends the loop, which relies on the clusters coming in ascending index order.
    if (cluster.index >= first + count) break;
    // Clusters that are not purged get no location, so the reply can hold fewer locations than the
    // token's count.
    if (!cluster.purged) continue;
    gw::VcdLocationInfo *location = out.add_vcdlocations();
    // The reply has room for two fragments per cluster. A cluster with a single fragment fills
    // only firstfrag and leaves lastfrag unset.
    for (size_t f = 0; f < cluster.fragments.size() && f < 2; ++f) {
      const SimTierFragment &fragment = cluster.fragments[f];
      // The backends and the reply's tokens grow in step, so a position in one is an index into
      // the other. Fragments on backends A, A and B give two tokens and the token indexes 0, 0 and
      // 1.
      auto at = std::find(backends.begin(), backends.end(), fragment.backend);
      if (at == backends.end()) {
        backends.push_back(fragment.backend);
        out.add_tokens(tier.GatewayToken(fragment.backend, gatewayExpiry));
        // push_back may have moved the vector's storage, which invalidates the iterator from find,
        // so it is taken anew.
        at = backends.end() - 1;
      }
      gw::VcdLocationFragment *to =
          f == 0 ? location->mutable_firstfrag() : location->mutable_lastfrag();
      ToMsg(fragment.backend, to->mutable_fid());
      to->set_offset(fragment.offset);
      to->set_length(fragment.length);
      to->set_tokenidx(static_cast<uint32_t>(at - backends.begin()));
    }
  }
  out.set_status(0);
  out.set_value3(gatewayExpiry);
  out.set_flag5(tier.WireSecure(chunk));
  return out.SerializeAsString();
}

// The request's form is chosen in a fixed order: an object token wins, then VCD ids, then plain
// fids. Status and length go in the returned message and the bytes in the answer's bulk.
std::string TierGatewayProgram::DataRead(const std::string &request, Answer *answer) {
  gw::VcdDataReadRequest in;
  gw::VcdDataReadResponse out;
  TierModel &tier = store_->tier();
  if (!in.ParseFromString(request)) {
    out.set_status(kInvalid);
    return out.SerializeAsString();
  }
  // Set before the branches so that refusals are delayed as well; only an accepted read-ahead
  // clears it again.
  answer->delay_ms = tier.readDelayMs();
  if (in.has_objtoken()) {
    // An object (a backend range) named by a gateway token.
    SimFid backend;
    uint64_t expiry = 0;
    if (!tier.ParseGatewayToken(in.objtoken(), &backend, &expiry) ||
        !TokenGood(tier, in.objtoken(), expiry, in.value14())) {
      out.set_status(kTokenRefused);
      return out.SerializeAsString();
    }
    // The token has been checked by now, so a read-ahead with a bad token is refused and not
    // counted.
    if (in.readahead()) {
      tier.CountReadAhead();
      answer->delay_ms = 0;
      out.set_status(0);
      return out.SerializeAsString();
    }
    bool eof = false;
    std::string data = store_->Read(backend, in.objoffset(), in.objlength(), &eof);
    // Whether to encrypt is decided by the backend file, as an object read names no chunk. Deliver
    // leaves the status unset when sealing fails, hence the 5 here.
    if (!Deliver(tier.BackendWireSecure(backend), std::move(data), &out, answer)) {
      out.set_status(5);
    }
    return out.SerializeAsString();
  }
  if (in.vcdids_size() > 0) {
    // A whole cluster by its VCD, from a backend offset of its stored bytes.
    SimFid chunk, tokenChunk;
    uint64_t first = 0, expiry = 0;
    uint32_t count = 0;
    SimTierCluster cluster;
    // Unlike in Locations, an access token that does not parse is answered as refused, not as
    // invalid.
    if (!tier.ParseAccessToken(in.token(), &tokenChunk, &first, &count, &expiry) ||
        !TokenGood(tier, in.token(), expiry, in.value6())) {
      out.set_status(kTokenRefused);
      return out.SerializeAsString();
    }
    const fs::LocalVcdidMsg &vcd = in.vcdids(0);
    // FindVcd has to run first because it fills in the chunk compared next. That comparison ties
    // the VCD to the token's own chunk. Only the first VCD id, offset and length are used.
    if (!tier.FindVcd(vcd.cycleid(), vcd.seqnum(), &cluster, &chunk) || !(chunk == tokenChunk) ||
        in.offsets_size() == 0 || in.lengths_size() == 0) {
      out.set_status(kNotFound);
      return out.SerializeAsString();
    }
    // substr throws when its start lies beyond the end, so the offset is clamped: for 1000 stored
    // bytes an offset of 4000 becomes 1000 and yields no data. A length that runs past the end is
    // cut by substr itself.
    const uint64_t offset = std::min<uint64_t>(in.offsets(0), cluster.stored.size());
    std::string data = cluster.stored.substr(offset, in.lengths(0));
    if (!Deliver(tier.WireSecure(chunk), std::move(data), &out, answer)) out.set_status(5);
    return out.SerializeAsString();
  }
  // A plain read of file data named by its chunk fids.
  uint64_t total = 0;
  // Summed in 64 bits and checked against the limit before any byte is read or allocated. Exactly
  // 16 MiB is still served; one byte more is kInvalid.
  for (int i = 0; i < in.lengths_size(); ++i) total += in.lengths(i);
  SimDataTarget target;
  int resolved = -1;
  // Only the first fid is resolved, and all ranges are then read from that one target. With no fid
  // at all, resolved stays -1 and the pattern is sent.
  if (in.fids_size() > 0) resolved = store_->Resolve(FromMsg(in.fids(0)), &target);
  if (total > kMaxGatewayRead) {
    out.set_status(kInvalid);
  } else if (resolved == 0) {
    for (int i = 0; i < in.lengths_size(); ++i) {
      bool eof = false;
      // Lengths drive the loop, and a range without a matching offset starts at 0. The offset
      // counts from the chunk's base within the primary file.
      const uint64_t offset = i < in.offsets_size() ? in.offsets(i) : 0;
      answer->bulk += store_->Read(target.primary, target.base + offset, in.lengths(i), &eof);
    }
    out.set_status(0);
    // Uses the bytes actually read, which may be fewer than asked near the end of the file.
    out.set_datalen(static_cast<uint32_t>(answer->bulk.size()));
  } else {
    out.set_status(0);
    out.set_datalen(static_cast<uint32_t>(total));
    answer->bulk.resize(total);
    // The pattern depends on the position in the reply, not on the requested offsets: it starts 5,
    // 18, 31 and repeats after 256 bytes.
    for (uint64_t i = 0; i < total; ++i) answer->bulk[i] = static_cast<char>(TierGatewayByte(i));
  }
  return out.SerializeAsString();
}

std::string TierGatewayProgram::FileTransfer(const std::string &request) {
  gw::FileTransferRequest in;
  gw::FileTransferResponse out;
  TierModel &tier = store_->tier();
  if (!in.ParseFromString(request)) {
    out.set_err(kInvalid);
    return out.SerializeAsString();
  }
  const SimFid file = FromMsg(in.primaryfid());
  // A poll goes by the transfer id alone, so neither the file check nor a scripted busy answer
  // affects it. A status call without an id falls through and ends as job not available if the
  // file exists.
  if (in.op() == gw::STATUS && in.has_ftid()) {
    int32_t completed = 0, total = 0;
    const int32_t status = tier.PollTransfer(in.ftid().value2(), &completed, &total);
    out.set_txstatus(static_cast<gw::FileTransferStatus>(status));
    out.mutable_stats()->set_completed(completed);
    // Failure is all or nothing: the whole total counts as failed, otherwise none of it.
    out.mutable_stats()->set_failed(status == gw::FILE_TRANSFER_FAILURE ? total : 0);
    out.mutable_stats()->set_scheduled(total);
    SimTransfer transfer;
    if (tier.Transfer(in.ftid().value2(), &transfer)) {
      out.set_op(static_cast<gw::FidTransferOp>(transfer.op));
      // Runs on each poll that reports success, so repeating a poll must do no harm; Finish skips
      // an offload already done.
      if (status == gw::FILE_TRANSFER_SUCCESS) Finish(transfer);
    }
    return out.SerializeAsString();
  }
  // Taken before the file is looked up, so a scripted busy answer is used up even by a request for
  // an unknown file.
  if (tier.TakeBusyAnswer()) {
    out.set_txstatus(gw::FILE_GW_NOT_READY);
    return out.SerializeAsString();
  }
  if (!store_->Has(file)) {
    out.set_txstatus(gw::FILE_NOT_FOUND);
    return out.SerializeAsString();
  }
  if (in.op() == gw::STATUS || in.op() == gw::ABORT) {
    out.set_txstatus(gw::FILE_JOB_NOT_AVAILABLE);
    return out.SerializeAsString();
  }
  const uint64_t id = tier.StartTransfer(file, in.op());
  gw::FileTransferId *ftid = out.mutable_ftid();
  // The id is sent twice, as high and low 32-bit halves and whole in value2. An id of 0x100000002
  // gives the halves 1 and 2. Polling reads only value2.
  ftid->add_values1(id >> 32);
  ftid->add_values1(id & 0xffffffffu);
  ftid->set_value2(id);
  out.set_op(in.op());
  out.set_txstatus(gw::FILE_QUEUED);
  return out.SerializeAsString();
}

void TierGatewayProgram::Finish(const SimTransfer &transfer) {
  TierModel &tier = store_->tier();
  if (transfer.op == gw::RECALL) {
    // An offload needs a namespace and a nonzero backend container; lacking either, the transfer
    // still reports success but the file stays as it was. SetTiered follows Offload so that the
    // store also records the tier volume.
    tier.Recall(transfer.file);
  } else if (transfer.op == gw::OFFLOAD && !tier.Offloaded(transfer.file) && names_ != nullptr &&
             tier.transferBackendCid() != 0) {
    SimOffloadOptions options;
    options.backendCid = tier.transferBackendCid();
    tier.Offload(names_, transfer.file, options);
    store_->SetTiered(transfer.file, tier.transferTierVolume());
  }
}

bool TierGatewayProgram::Serve(uint16_t procedure, const std::string &request, std::string_view,
                               Answer *answer) {
  TierModel &tier = store_->tier();
  switch (procedure) {
    case kGetVcdLocationsProc:
      answer->message = Locations(request);
      answer->delay_ms = tier.locationsDelayMs();
      return true;
    case kVcdDataReadProc:
      answer->message = DataRead(request, answer);
      return true;
    case kFileTransferProc:
      answer->message = FileTransfer(request);
      return true;
    case kIsVcdPresentProc: {
      gw::IsVcdPresentRequest in;
      gw::IsVcdPresentResponse out;
      if (!in.ParseFromString(request)) {
        out.set_status(kInvalid);
      } else {
        out.set_status(0);
        // One flag per id asked, in the same order and all with the same scripted value; the ids
        // themselves are not looked up.
        for (int i = 0; i < in.vcdids_size(); ++i) out.add_ispresent(tier.vcdsPresent());
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case kAllocStripeProc: {
      gw::CGAllocStripeRequest in;
      gw::CGAllocStripeResponse out;
      if (!in.ParseFromString(request)) {
        out.set_status(kInvalid);
      } else {
        out.set_status(0);
        for (const SimFid &stripe : tier.AllocStripes(in.value1()))
          ToMsg(stripe, out.add_stripeids());
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    case kDeleteStripeProc: {
      gw::CGDeleteStripeRequest in;
      gw::CGDeleteStripeResponse out;
      if (!in.ParseFromString(request)) {
        out.set_status(kInvalid);
      } else {
        std::vector<SimFid> stripes;
        for (const fs::FidMsg &s : in.stripeids()) stripes.push_back(FromMsg(s));
        out.set_status(tier.DeleteStripes(stripes));
      }
      answer->message = out.SerializeAsString();
      return true;
    }
    default:
      return false;
  }
}

bool TierGatewayProgram::ServeStatus(uint16_t procedure, const std::string &request,
                                     int32_t status, Answer *answer) {
  if (procedure == kFileTransferProc) {
    // The transfer reply has no status field: a refusal is its error.
    gw::FileTransferResponse out;
    out.set_err(status);
    answer->message = out.SerializeAsString();
    return true;
  }
  return ProgramModule::ServeStatus(procedure, request, status, answer);
}

}  // namespace testcluster
}  // namespace tesk
