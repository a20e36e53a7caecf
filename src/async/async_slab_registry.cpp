#include "async/async_slab_registry.h"

#include <cstring>

#include "async/api/registry_makers.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

const char *const kPlaceNames[kAsyncSlabPlaces + 1] = {
    "",               "CreateFid",      "OpenFid",        "PathWalk",
    "FileStat",       "AsyncWrite",     "AsyncRead",      "SyncConfirm",
    "CreateBucket",   "RemoveBucket",   "CreateAccount",  "DeleteAccount",
    "ImportFileChunk", "AdviseFid",     "FetchFids",      "GetPathFromFid",
    "DeleteFid",      "ContinerAssign", "GrixRequest",    "KrellRequest",
    "AsyncOpen",      "AsyncClose",     "fcWrite",        "readll",
    "pread",          "readv",          "feRead",         "tieredRead",
    "writevll",       "readPages",      "openll",         "setattrll",
    "statfsll",       "readlinkll",     "symlinkll",      "removell",
    "lookupll",       "setxattrll",     "accessll",       "getxattrll",
    "createll",       "linkll",         "closell",        "getAttrPathll",
    "RemoveXAttrLL",  "readdirll",      "renameLL",       "setattrsecondaryll",
    "rmdirs",         "mkdirll",        "getfidforoff",   "flushll",
    "getAttrSpecialll"};

// The places of each flavour in the order their slabs are made.
const int kLowLevelOrder[] = {30, 23, 24, 25, 26, 27, 28, 29, 22, 31, 32, 33, 34, 35, 36, 37,
                              38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
const int kReadWriteOrder[] = {23, 24, 25, 26, 27, 28, 29, 22, 50};
const int kFullOrder[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                          14, 13, 15, 16, 17, 18, 19, 20, 21, 22, 50};

// Order of the dump.
const int kDumpOrder[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                          14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 24,
                          25, 26, 27, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                          40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52};
static_assert(sizeof kDumpOrder / sizeof kDumpOrder[0] == kAsyncSlabPlaces, "every place once");

template <size_t N>
void MakeSlabs(AsyncSlabRegistry *registry, const int (&order)[N]) {
  for (int place : order) {
    SlabMaker maker = SlabMakerOfPlace(place);
    if (maker != nullptr) registry->places[place] = maker(kPlaceNames[place]);
  }
}

}  // namespace

const char *AsyncSlabPlaceName(int place) {
  return place >= 1 && place <= kAsyncSlabPlaces ? kPlaceNames[place] : "";
}

AsyncSlabRegistry::~AsyncSlabRegistry() {
  for (WorkAreaSlab *&slab : places) {
    delete slab;
    slab = nullptr;
  }
}

void BuildAsyncSlabRegistry(AsyncSlabRegistry *registry, int32_t flavour) {
  registry->flavour = flavour;
  switch (flavour) {
    case kAsyncSlabLowLevel:
      MakeSlabs(registry, kLowLevelOrder);
      break;
    case kAsyncSlabReadWrite:
      MakeSlabs(registry, kReadWriteOrder);
      break;
    case kAsyncSlabFull:
      MakeSlabs(registry, kFullOrder);
      break;
    default:
      break;
  }
}

AsyncSlabRegistry &ProcessAsyncSlabRegistry() {
  static AsyncSlabRegistry *registry = new AsyncSlabRegistry();
  return *registry;
}

void DumpAsyncWorkAreas(const AsyncSlabRegistry &registry, fs::PrintServerResponse *response) {
  if (registry.flavour != kAsyncSlabFull) return;
  for (int place : kDumpOrder) {
    WorkAreaSlab *slab = registry.place(place);
    if (slab != nullptr) slab->DumpInUse(response);
  }
}

void ServeAsyncWorkAreaDump(const AsyncSlabRegistry &registry, const DumpPeer &peer,
                            uint32_t own_uid, const uint8_t *request, int32_t request_length,
                            fs::PrintServerResponse *response) {
  response->Clear();
  fs::PrintServerRequest parsed;
  if (request_length < 0 || (request_length > 0 && request == nullptr) ||
      !parsed.ParseFromArray(request, request_length)) {
    TESK_TRACE(Client, Error, "ClientDebug: Unable to parse GetClientAsyncWAsProc request\n");
    response->set_status(kInvalid);
    return;
  }
  if (!peer.authenticated || !peer.loopback || peer.uid != own_uid) {
    TESK_TRACE(Client, Error, "ClientDebug: work areas in flight refused to uid %u", peer.uid);
    response->set_status(1);
    return;
  }
  DumpAsyncWorkAreas(registry, response);
  response->set_status(0);
}

}  // namespace tesk
