// How one try of a read piece reaches its data: through the shared-memory
// region by a file server on this host ("local"), or over the wire
// ("remote"), optionally placed by RDMA; and whether the caller's pages
// receive the data directly.
#pragma once

namespace tesk {

struct ReadRoadInputs {
  bool streamMode = false;
  bool compressed = false;   // the file may hold compressed blocks
  bool wireSecure = false;   // the file's data is encrypted on the wire
  bool forceRemote = false;
  bool retry = false;        // not the first try of the piece
  bool afterError = false;   // the try follows an error, a checksum or a decryption failure
  bool localIo = false;      // the process-wide local I/O switch
  bool rdmaAllowed = false;  // the client's switch
  // A server on this host that can serve the client's shared-memory
  // region (binding flag 0x400 set, state bit 2 clear).
  bool bindingServesRegion = false;
  bool callerPagesInRegion = false;  // every entry of the piece lies in the region
  bool poolPages = false;            // the receive pages came from the region's pool
  bool rdmaHook = false;             // the transport's RDMA hook accepts the binding
};

struct ReadRoad {
  bool callerPages = false;  // data placed straight into the caller's region pages
  bool local = false;
  bool rdma = false;
};

ReadRoad ChooseReadRoad(const ReadRoadInputs &in);

}  // namespace tesk
