/*
 * Answers the file servers' tiering calls by decoding each protobuf request, acting on the store,
 * its tier model or the namespace, and serializing a reply into the answer's message. The return
 * value says only whether the procedure belongs here; a failed call still returns true and carries
 * its error in the reply's status. Tier state such as stale containers, cookies and audit counts
 * belongs to the store's tier model, while stripelets live in the namespace, so nothing is kept
 * between calls here.
 */
#include "testcluster/programs/tier_file_server.h"

#include "fileserver.pb.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint16_t kTieredDataPurgeProc = 202;
constexpr uint16_t kContainerInitiateOffloadProc = 203;
constexpr uint16_t kTieredAuditProc = 204;
constexpr uint16_t kCreateStripeletProc = 300;
constexpr uint16_t kDeleteStripeletProc = 301;
constexpr uint16_t kContainerVcdStatsProc = 400;
constexpr uint16_t kContainerVcdListProc = 401;
constexpr int32_t kAccess = kDenied;
constexpr uint32_t kStripeletMode = 0100666;

SimFid FromMsg(const fs::FidMsg &fid) { return SimFid{fid.cid(), fid.cinum(), fid.uniq()}; }

// Builds a reply that carries nothing but a status, for the early exits; it works for any reply
// type with a status field.
template <typename Reply>
std::string Status(int32_t status) {
  Reply reply;
  reply.set_status(status);
  return reply.SerializeAsString();
}

}  // namespace

bool ServeTierFileServer(FileStore *store, FsNamespace *names, uint16_t procedure,
                         const std::string &request, Answer *answer) {
  TierModel &tier = store->tier();
  switch (procedure) {
    case kTieredDataPurgeProc: {
      fs::TieredDataPurgeRequest in;
      fs::TieredDataPurgeResponse out;
      out.set_status(in.ParseFromString(request) ? 0 : kInvalid);
      for (uint32_t cid : tier.staleContainers()) out.add_stalecids(cid);
      answer->message = out.SerializeAsString();
      return true;
    }
    case kContainerInitiateOffloadProc: {
      fs::ContainerInitiateOffloadRequest in;
      fs::ContainerInitiateOffloadResponse out;
      // A request that does not parse and one without credentials get the same denied status. The
      // check comes before NextCookie, so a refused call takes no cookie.
      if (!in.ParseFromString(request) || !in.has_creds()) {
        answer->message = Status<fs::ContainerInitiateOffloadResponse>(kAccess);
        return true;
      }
      out.set_status(0);
      out.set_cookie(tier.NextCookie(in.cid()));
      answer->message = out.SerializeAsString();
      return true;
    }
    case kTieredAuditProc: {
      fs::TieredAuditRequest in;
      if (!in.ParseFromString(request) || !in.has_creds()) {
        answer->message = Status<fs::TieredAuditResponse>(kAccess);
        return true;
      }
      // The target is discarded: resolving serves only to learn whether the store knows the file.
      // An unknown fid is answered with kNotFound and leaves the audit count untouched.
      SimDataTarget target;
      const bool known = store->Resolve(FromMsg(in.fid()), &target) == 0;
      if (known) tier.CountAudit(FromMsg(in.fid()));
      answer->message = Status<fs::TieredAuditResponse>(known ? 0 : kNotFound);
      return true;
    }
    case kCreateStripeletProc: {
      fs::CreateStripeletRequest in;
      fs::CreateStripeletResponse out;
      if (!in.ParseFromString(request) || !in.has_creds()) {
        answer->message = Status<fs::CreateStripeletResponse>(kAccess);
        return true;
      }
      // Ownership comes from the attributes in the request, not from its credentials. The one gid
      // pushed here is what gids[0] relies on further down.
      SimCaller caller;
      caller.uid = in.sattr().uid();
      caller.gids.push_back(in.sattr().gid());
      // A positive count asks for that many server-chosen ids, and the fids in the request are
      // then ignored. With a count of 0 the given fids are adopted as they are.
      if (in.count() > 0) {
        // The cap bounds the work of one call: a count of 5000 makes 1024 stripelets, and the
        // reply's num3 says 1024.
        for (uint32_t i = 0; i < in.count() && i < 1024; ++i) {
          const SimFid made = names->MakeUnnamed(caller, in.cid(), kStripeletMode);
          fs::FidMsg *fid = out.add_fids();
          fid->set_cid(made.cid);
          fid->set_cinum(made.cinum);
          fid->set_uniq(made.uniq);
        }
      } else {
        for (const fs::FidMsg &fid : in.fids()) {
          SimInode inode;
          inode.type = 1;
          // The mask drops the file type bits, so 0100666 is stored as 0666; the type has its own
          // field.
          inode.mode = kStripeletMode & 07777;
          inode.uid = caller.uid;
          inode.gid = caller.gids[0];
          // An adopted stripelet is its own parent, since the request names no directory for it.
          inode.parent = FromMsg(fid);
          names->Adopt(FromMsg(fid), inode);
          *out.add_fids() = fid;
        }
      }
      out.set_status(0);
      out.set_num3(out.fids_size());
      answer->message = out.SerializeAsString();
      return true;
    }
    case kDeleteStripeletProc: {
      fs::DeleteStripeletRequest in;
      fs::DeleteStripeletResponse out;
      if (!in.ParseFromString(request) || !in.has_creds()) {
        answer->message = Status<fs::DeleteStripeletResponse>(kAccess);
        return true;
      }
      int32_t status = 0;
      // One failure does not stop the loop. For three stripelets of which the second is unknown,
      // the reply has kNotFound together with the first and third fids, so the list, not the
      // status, tells what was dropped.
      for (const auto &stripelet : in.stripelets()) {
        if (names->DropUnnamed(FromMsg(stripelet.fid())) != 0) {
          status = kNotFound;
        } else {
          *out.add_fids() = stripelet.fid();
        }
      }
      out.set_status(status);
      answer->message = out.SerializeAsString();
      return true;
    }
    case kContainerVcdStatsProc: {
      fs::ContainerVcdStatsRequest in;
      fs::ContainerVcdStatsResponse out;
      if (!in.ParseFromString(request) || !in.has_creds()) {
        answer->message = Status<fs::ContainerVcdStatsResponse>(kAccess);
        return true;
      }
      uint64_t vcds = 0, bytes = 0;
      tier.ContainerVcds(in.cid(), &vcds, &bytes);
      out.set_status(0);
      out.set_stat2(vcds);
      out.set_stat3(bytes);
      answer->message = out.SerializeAsString();
      return true;
    }
    case kContainerVcdListProc: {
      fs::ContainerVcdListRequest in;
      // The request is only checked to parse; the container it names is not looked up and the
      // reply lists nothing.
      answer->message =
          Status<fs::ContainerVcdListResponse>(in.ParseFromString(request) ? 0 : kInvalid);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace testcluster
}  // namespace tesk
