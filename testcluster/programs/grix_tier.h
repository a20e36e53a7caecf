// The location server's answer to a tiering-gateway lookup of a volume
// (procedure 260): status 2 for a volume without a tier record, else the
// gateway (when the volume has one) and the erasure-coding mark.
#pragma once

#include <string>

#include "testcluster/grix_model.h"
#include "testcluster/model.h"

namespace tesk {
namespace testcluster {

// The gateway is reported under the id of the node serving at its address.
std::string VolumeTierGatewayReply(const Model &model, const GrixModel &grix,
                                   const std::string &request);

}  // namespace testcluster
}  // namespace tesk
