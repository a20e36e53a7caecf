// The makers of the slabs of the work-area types defined so far, by place.
#pragma once

#include "async/cwa_slab.h"

namespace tesk {

using SlabMaker = WorkAreaSlab *(*)(const char *name);

template <typename T>
WorkAreaSlab *MakeWorkAreaSlab(const char *name) {
  return new CWASlab<T>(name);
}

// The maker of a place, or null while its type is not defined.
SlabMaker SlabMakerOfPlace(int place);

}  // namespace tesk
