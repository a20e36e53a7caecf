#include "async/api/registry_makers.h"

#include "async/api/admin_work_areas.h"
#include "async/api/api_work_areas.h"
#include "async/api/fid_work_areas.h"
#include "async/api/path_work_areas.h"
#include "async/api/request_work_areas.h"

namespace tesk {

SlabMaker SlabMakerOfPlace(int place) {
  switch (place) {
    case PathWalkWA::kSlabPlace: return MakeWorkAreaSlab<PathWalkWA>;
    case OpenWA::kSlabPlace: return MakeWorkAreaSlab<OpenWA>;
    case CreateFidWA::kSlabPlace: return MakeWorkAreaSlab<CreateFidWA>;
    case AsyncAdviseFidWA::kSlabPlace: return MakeWorkAreaSlab<AsyncAdviseFidWA>;
    case AsyncFetchFidsWA::kSlabPlace: return MakeWorkAreaSlab<AsyncFetchFidsWA>;
    case DeleteFidWA::kSlabPlace: return MakeWorkAreaSlab<DeleteFidWA>;
    case AsyncOpenFidWA::kSlabPlace: return MakeWorkAreaSlab<AsyncOpenFidWA>;
    case FileStatWA::kSlabPlace: return MakeWorkAreaSlab<FileStatWA>;
    case AsyncWriteProcWA::kSlabPlace: return MakeWorkAreaSlab<AsyncWriteProcWA>;
    case AsyncReadWA::kSlabPlace: return MakeWorkAreaSlab<AsyncReadWA>;
    case SyncConfirmWA::kSlabPlace: return MakeWorkAreaSlab<SyncConfirmWA>;
    case CloseWA::kSlabPlace: return MakeWorkAreaSlab<CloseWA>;
    case AsyncContainerAssignWA::kSlabPlace: return MakeWorkAreaSlab<AsyncContainerAssignWA>;
    case SendGrixRequestWA::kSlabPlace: return MakeWorkAreaSlab<SendGrixRequestWA>;
    case SendRpcToKrellWA::kSlabPlace: return MakeWorkAreaSlab<SendRpcToKrellWA>;
    case CreateBucketWA::kSlabPlace: return MakeWorkAreaSlab<CreateBucketWA>;
    case RemoveBucketWA::kSlabPlace: return MakeWorkAreaSlab<RemoveBucketWA>;
    case CreateAccountWA::kSlabPlace: return MakeWorkAreaSlab<CreateAccountWA>;
    case DeleteAccountWA::kSlabPlace: return MakeWorkAreaSlab<DeleteAccountWA>;
    case AsyncImportFileChunksWA::kSlabPlace: return MakeWorkAreaSlab<AsyncImportFileChunksWA>;
    case GetPathFromFidWA::kSlabPlace: return MakeWorkAreaSlab<GetPathFromFidWA>;
    default: return nullptr;
  }
}

}  // namespace tesk
