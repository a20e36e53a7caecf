// The slab registry: the CWASlab of every work-area type at a fixed place
// (1..52), filled by flavour, and the list of work areas in flight that the
// client-debug program returns.
//
// A work-area type takes part by naming its place (`static constexpr int
// kSlabPlace`) and by having a maker in the registry's table; until then
// its place stays empty and its users allocate it plainly.
#pragma once

#include <cstdint>

#include "async/cwa_slab.h"
#include "fileserver.pb.h"

namespace tesk {

enum AsyncSlabFlavour : int32_t {
  kAsyncSlabNone = 0,
  kAsyncSlabLowLevel = 2,   // low-level API with reads and writes
  kAsyncSlabReadWrite = 3,  // reads and writes only
  kAsyncSlabFull = 4,       // the full asynchronous API
};

constexpr int kAsyncSlabPlaces = 52;

// Places of the work-area types built here.
constexpr int kContainerAssignPlace = 17;
constexpr int kGrixRequestPlace = 18;
constexpr int kKrellRequestPlace = 19;

// The display name of a place's slab ("" outside 1..52).
const char *AsyncSlabPlaceName(int place);

struct AsyncSlabRegistry {
  AsyncSlabRegistry() = default;
  // Deletes the slabs it made (the process-wide registry is never destroyed).
  ~AsyncSlabRegistry();
  AsyncSlabRegistry(const AsyncSlabRegistry &) = delete;
  AsyncSlabRegistry &operator=(const AsyncSlabRegistry &) = delete;

  WorkAreaSlab *place(int index) const {
    return index >= 1 && index <= kAsyncSlabPlaces ? places[index] : nullptr;
  }

  int32_t flavour = kAsyncSlabNone;
  WorkAreaSlab *places[kAsyncSlabPlaces + 1] = {};  // [0] unused
};

// Stores the flavour and creates the slabs of the flavour whose types are
// defined, in the flavour's order, on the calling thread's slab list. Places
// of other types are left as they are. Written before any reader runs.
void BuildAsyncSlabRegistry(AsyncSlabRegistry *registry, int32_t flavour);

// The registry of the process (empty until the asynchronous layer starts).
AsyncSlabRegistry &ProcessAsyncSlabRegistry();

// The slab of T in `registry`, or null.
template <typename T>
CWASlab<T> *SlabOf(const AsyncSlabRegistry &registry) {
  return static_cast<CWASlab<T> *>(registry.place(T::kSlabPlace));
}

// Takes a work area of T from its slab, or builds one plainly (on no list)
// when the registry has no slab for T.
template <typename T>
T *TakeWorkArea(const AsyncSlabRegistry &registry = ProcessAsyncSlabRegistry()) {
  CWASlab<T> *slab = SlabOf<T>(registry);
  return slab != nullptr ? slab->Alloc() : new T();
}

// Gives a work area back the way it was taken.
template <typename T>
void ReturnWorkArea(T *area, const AsyncSlabRegistry &registry = ProcessAsyncSlabRegistry()) {
  CWASlab<T> *slab = SlabOf<T>(registry);
  if (slab != nullptr) {
    slab->Free(area);
  } else {
    delete area;
  }
}

// Appends the work areas in flight of a registry built with the full
// flavour, slab by slab (places 1-22, 23, 28, 29, 24-27, 30-52), each
// oldest first; adds nothing to any other registry. The entries carry
// addresses of this process: serve them through ServeAsyncWorkAreaDump.
void DumpAsyncWorkAreas(const AsyncSlabRegistry &registry, fs::PrintServerResponse *response);

// Who asks for the dump over the client-debug program.
struct DumpPeer {
  bool authenticated = false;  // the connection proved its user
  bool loopback = false;       // it comes from this host's loopback address
  uint32_t uid = 0;            // the user it proved
};

// Answers a request for the work areas in flight: a request that does not
// parse as a PrintServerRequest gets status 22; a peer that is not an
// authenticated loopback peer of this process's own uid gets status 1 and no
// entry; else status 0 and the dump. `own_uid` is the process's effective
// uid.
void ServeAsyncWorkAreaDump(const AsyncSlabRegistry &registry, const DumpPeer &peer,
                            uint32_t own_uid, const uint8_t *request, int32_t request_length,
                            fs::PrintServerResponse *response);

}  // namespace tesk
