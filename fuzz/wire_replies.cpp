// Server replies through the helpers that take counts and lists out of
// them: each input is a serialised reply, handed to the helper that the
// first byte names.
#include <cstdint>
#include <string>
#include <vector>

#include "fs/chunk_map_replies.h"
#include "fs/tiering_rules.h"
#include "fuzz_input.h"
#include "wire/command_list_reader.h"
#include "wire/container_record.h"
#include "wire/identity_replies.h"
#include "wire/policy_replies.h"

namespace {

// The reply type is deduced from the pointer. A false result means the bytes are no complete
// message of that type, and the cases below then stop without calling their helper.
template <class Reply>
bool Parse(const std::string &bytes, Reply *reply) {
  return reply->ParseFromString(bytes);
}

// Traps rather than asserting, so a broken rule ends the process even in builds with NDEBUG.
void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  // Between 0 and 15, so a caller's array may be empty or shorter than the list in the reply. A
  // byte of 35 gives 3.
  const uint8_t room = in.Byte() % 16;
  const std::string bytes = in.Rest();
  // Remainders 0 to 9 have their own case and 10 goes to the default: a first byte of 21 reaches
  // ResolveUserResponse.
  switch (which % 11) {
    case 0: {
      fs::grix::FileServerRegisterResponse reply;
      // The register and heartbeat helpers take the raw bytes, so Parse is not called ahead of
      // them.
      ParseRegisterReply(bytes.data(), bytes.size(), &reply);
      break;
    }
    case 1: {
      fs::grix::FileServerHeartbeatResponse reply;
      ParseHeartbeatReply(bytes.data(), bytes.size(), &reply);
      break;
    }
    case 2: {
      fs::grix::InstanceHeartbeatResponse reply;
      ParseInstanceHeartbeatReply(bytes.data(), bytes.size(), &reply);
      break;
    }
    case 3: {
      fs::CreateStripeletResponse reply;
      if (!Parse(bytes, &reply)) break;
      std::vector<fs::FidMsg> fids(room);
      uint32_t count = 0;
      int32_t num3 = 0;
      if (ReadStripeletReply(reply, fids.data(), static_cast<uint32_t>(fids.size()), &count,
                             &num3) == 0) {
        // Success means the whole list was counted; a refused reply leaves count unchecked.
        Check(count == static_cast<uint32_t>(reply.fids_size()));
      }
      break;
    }
    case 4: {
      fs::TieredDataPurgeResponse reply;
      if (!Parse(bytes, &reply)) break;
      std::vector<uint32_t> cids(room);
      size_t count = 0;
      ReadPurgeReply(reply, cids.data(), cids.size(), &count);
      // Holds whatever ReadPurgeReply returned, since its result is not looked at.
      Check(count <= cids.size());
      break;
    }
    case 5: {
      fs::GetFidMapResponse reply;
      if (!Parse(bytes, &reply)) break;
      fs::FidMsg group[kFidMapGroupChunks];
      TakeUpFidMapReply(reply, group);
      break;
    }
    case 6: {
      fs::ScanFileClustersResponse reply;
      if (!Parse(bytes, &reply)) break;
      ClusterList clusters;
      // Both come from the one byte: room 5 asks for 15 clusters from 35 on, and room 0 asks for
      // none, so the list must then stay empty.
      const uint64_t first = room * 7;
      const uint32_t count = uint32_t(room) * 3;
      ClustersWithHoles(reply.clusters(), first, count, &clusters);
      Check(clusters.size() <= int(count));
      break;
    }
    case 7: {
      fs::GetCompositePolicyIdListResponse reply;
      if (!Parse(bytes, &reply)) break;
      std::vector<uint32_t> ids;
      ReadCompositePolicyList(reply, &ids);
      break;
    }
    case 8: {
      fs::grix::ContainerInfo info;
      if (!Parse(bytes, &info)) break;
      const int reachable = ReachableServerCount(info);
      Check(reachable >= 0 && reachable <= info.aservers_size());
      // An odd room passes true, an even one false.
      IsUsableContainerRecord(info, room & 1);
      ContainerVolumeId(info);
      break;
    }
    case 9: {
      fs::grix::ContainerRootLookupResponse reply;
      if (!Parse(bytes, &reply)) break;
      // The same reply is counted under both settings.
      for (bool external : {false, true}) {
        const int reachable = ReachableGrixCount(reply, external);
        Check(reachable >= 0);
      }
      RootContainerOf(reply);
      break;
    }
    default: {
      fs::grix::ResolveUserResponse reply;
      if (!Parse(bytes, &reply)) break;
      ResolvedUser user;
      ReadResolvedUser(reply, &user);
      break;
    }
  }
  return 0;
}
