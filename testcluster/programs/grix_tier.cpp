#include "testcluster/programs/grix_tier.h"

#include <arpa/inet.h>

#include "grix.pb.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {
constexpr int32_t kNoSuchVolume = kNotFound;
}  // namespace

std::string VolumeTierGatewayReply(const Model &model, const GrixModel &grix,
                                   const std::string &request) {
  fs::grix::VolumeTierGatewayRequest in;
  fs::grix::VolumeTierGatewayResponse out;
  SimVolumeTier tier;
  if (!in.ParseFromString(request) || !in.has_volumeid()) {
    out.set_status(kInvalid);
  } else if (!grix.FindVolumeTier(in.volumeid(), &tier)) {
    out.set_status(kNoSuchVolume);
  } else {
    out.set_status(0);
    out.set_volumeid(in.volumeid());
    if (tier.gwid != 0) {
      fs::GatewayInfo *gw = out.mutable_gatewayinfo();
      const uint64_t running =
          model.NodeServerId(tier.gw_address + ":" + std::to_string(tier.gw_port));
      gw->set_gwid(running != 0 ? running : tier.gwid);
      fs::IPAddress *address = gw->add_ips();
      in_addr parsed{};
      inet_pton(AF_INET, tier.gw_address.c_str(), &parsed);
      address->set_host(static_cast<int32_t>(ntohl(parsed.s_addr)));
      address->set_port(tier.gw_port);
    }
    if (tier.ec) {
      out.set_isectier(true);
      out.set_value5(tier.ec_stripe_mb);
    }
  }
  return out.SerializeAsString();
}

void AddVolumeTierProperties(const GrixModel &grix, int32_t volid,
                             fs::grix::VolumeProperties *props) {
  SimVolumeTier tier;
  if (!grix.FindVolumeTier(volid, &tier)) return;
  if (tier.tier_id != 0) props->mutable_tierprops()->set_tierid(tier.tier_id);
  if (!tier.ec_layout) return;
  props->set_numdatacolumns(tier.data_columns);
  props->set_numparitycolumns(tier.parity_columns);
  props->set_numlocalparitycolumns(tier.local_parity_columns);
  props->set_ecstripedepth(tier.stripe_depth_mb);
  props->set_wiresecurity(tier.wire_security);
}

std::string TierLookupReply(const GrixModel &grix, const std::string &request) {
  fs::grix::TierLookupRequest in;
  fs::grix::TierLookupResponse out;
  std::string path;
  if (in.ParseFromString(request) && grix.FindTierPath(static_cast<uint32_t>(in.tierid()), &path)) {
    out.set_status(0);
    out.mutable_tierproperties()->set_value1(static_cast<uint32_t>(in.tierid()));
    out.mutable_tierproperties()->set_metavolumepath(path);
  } else {
    out.set_status(kInvalid);
  }
  return out.SerializeAsString();
}

}  // namespace testcluster
}  // namespace tesk
