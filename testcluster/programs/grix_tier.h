// The location server's tiering answers: the tiering-gateway lookup of a
// volume (procedure 260: status 2 for a volume without a tier record, else
// the gateway when the volume has one and the erasure-coding mark), the
// tier part of a volume's properties, and tier lookups (procedure 244).
#pragma once

#include <string>

#include "grix.pb.h"
#include "testcluster/grix_model.h"
#include "testcluster/model.h"

namespace tesk {
namespace testcluster {

// The gateway is reported under the id of the node serving at its address.
std::string VolumeTierGatewayReply(const Model &model, const GrixModel &grix,
                                   const std::string &request);
// Adds the tier id and erasure-coding layout of volume `volid` to `props`.
void AddVolumeTierProperties(const GrixModel &grix, int32_t volid,
                             fs::grix::VolumeProperties *props);
// Status 0; the tier's meta-volume path when one is set.
std::string TierLookupReply(const GrixModel &grix, const std::string &request);

}  // namespace testcluster
}  // namespace tesk
