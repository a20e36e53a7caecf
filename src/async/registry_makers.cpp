/*
 * Maps a slab place to the function that makes slabs for the work area type declaring that place.
 * The places are case labels, so two listed types sharing one would not compile. An unlisted place
 * gives null, which callers must expect.
 */
#include "async/registry_makers.h"

#include "async/api_work_areas.h"
#include "async/request_work_areas.h"

namespace tesk {

SlabMaker SlabMakerOfPlace(int place) {
  switch (place) {
    case AsyncOpenFidWA::kSlabPlace: return MakeWorkAreaSlab<AsyncOpenFidWA>;
    case FileStatWA::kSlabPlace: return MakeWorkAreaSlab<FileStatWA>;
    case AsyncWriteProcWA::kSlabPlace: return MakeWorkAreaSlab<AsyncWriteProcWA>;
    case AsyncReadWA::kSlabPlace: return MakeWorkAreaSlab<AsyncReadWA>;
    case SyncConfirmWA::kSlabPlace: return MakeWorkAreaSlab<SyncConfirmWA>;
    case CloseWA::kSlabPlace: return MakeWorkAreaSlab<CloseWA>;
    case SendGrixRequestWA::kSlabPlace: return MakeWorkAreaSlab<SendGrixRequestWA>;
    case SendRpcToKrellWA::kSlabPlace: return MakeWorkAreaSlab<SendRpcToKrellWA>;
    default: return nullptr;
  }
}

}  // namespace tesk
