#include "wire/tier_lookup.h"

namespace tesk {

const std::string *TierMetaVolumePath(const fs::grix::TierLookupResponse &reply) {
  if (reply.status() != 0 || !reply.has_tierproperties() ||
      !reply.tierproperties().has_metavolumepath()) {
    return nullptr;
  }
  return &reply.tierproperties().metavolumepath();
}

}  // namespace tesk
