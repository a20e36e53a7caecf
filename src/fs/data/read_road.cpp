/*
 * Settles one try in a fixed order: the caller's pages first, then the local road, and RDMA only
 * once local is refused, so `local` and `rdma` are never both set.
 */
#include "fs/data/read_road.h"

namespace tesk {

ReadRoad ChooseReadRoad(const ReadRoadInputs &in) {
  ReadRoad road;
  const bool rdmaPossible = in.rdmaHook && !in.wireSecure && !in.compressed;
  const bool localPossible =
      in.bindingServesRegion && in.localIo && !in.forceRemote && !in.retry;
  if (in.streamMode) {
    road.callerPages = true;
  } else {
    // `retry` is not asked here, so a retry can pick the caller's pages and lose them again below.
    road.callerPages =
        in.callerPagesInRegion && (rdmaPossible || (!in.compressed && in.bindingServesRegion &&
                                                    in.localIo && !in.forceRemote));
  }
  const bool regionBuffers = (road.callerPages && in.callerPagesInRegion) || in.poolPages;
  road.local = localPossible && regionBuffers;
  if (road.local) return road;
  // Remote: the caller's pages stay in use only where RDMA can fill them.
  if (!in.streamMode && road.callerPages && !rdmaPossible) road.callerPages = false;
  // In stream mode `callerPages` is true wherever the memory lies, so the region test is made
  // here.
  const bool rdmaBuffers = in.streamMode ? in.callerPagesInRegion
                                         : (road.callerPages || in.poolPages);
  road.rdma = in.rdmaHook && in.rdmaAllowed && rdmaBuffers && !in.afterError;
  return road;
}

}  // namespace tesk
