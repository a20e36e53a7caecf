#include "async/registry_makers.h"

#include "async/request_work_areas.h"

namespace tesk {

SlabMaker SlabMakerOfPlace(int place) {
  switch (place) {
    case SendGrixRequestWA::kSlabPlace: return MakeWorkAreaSlab<SendGrixRequestWA>;
    case SendRpcToKrellWA::kSlabPlace: return MakeWorkAreaSlab<SendRpcToKrellWA>;
    default: return nullptr;
  }
}

}  // namespace tesk
