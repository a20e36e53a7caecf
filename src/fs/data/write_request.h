// The write request of one write buffer as it goes on the wire: the
// buffer's request with the fields of the flush, its data entries (sealed
// into output pages for a wire-secure file, or re-coded without
// compression for a server that takes no compressed write of the file's
// kind), the road it takes, and the check of the client's own checksums
// when a server reports a bad one. Shared by the synchronous write and its
// asynchronous twin.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "fileserver.pb.h"
#include "fs/inode/file_attr.h"

namespace tesk {

class FennClntWriteBuffer;
class FennClient;
class Inode;
class RpcBinding;

// The compression type writes of a file with `attr` use (0: none).
uint32_t WriteCompressionTypeOf(const FileAttr &attr);

// XOR checksum of a plain block whose first byte lies at `position` in
// its chunk.
uint32_t WriteBlockChecksum(const char *bytes, size_t length, uint64_t position);

// The data one write request sends, and the pages it owns (given back by
// Clear and on destruction).
class WriteWire {
 public:
  WriteWire() = default;
  ~WriteWire() { Clear(); }
  WriteWire(const WriteWire &) = delete;
  WriteWire &operator=(const WriteWire &) = delete;

  void Clear();
  void ClearSealed();
  // The entries on the wire: the sealed ones when the data is sealed.
  const std::vector<iovec> &sent() const { return sealed.empty() ? plain : sealed; }
  bool isSealed() const { return !sealed.empty(); }
  bool sealedInPool() const { return sealedPool; }

  std::vector<iovec> plain;   // the bytes the block infos describe
  std::vector<iovec> sealed;  // their sealed copy, in 8 KiB output pages
  std::vector<iovec> ownedPlain;  // heap pages of re-coded blocks
  bool sealedPool = false;
};

// The buffer's request with the fields of a remote write (chunk fid,
// credentials, fields 7, 8 and 17) into `request`, and its send entries
// into wire->plain.
void PrepareWriteRequest(const FennClntWriteBuffer &buffer, fs::WriteFileRequest *request,
                         WriteWire *wire);

// Sends the request's compressed blocks plain instead (decompressed into
// pages of its own) with compression type LZF: 0, or 5 when a block does
// not decode.
int RecodeWithoutCompression(fs::WriteFileRequest *request, WriteWire *wire);

// Seals wire->plain with a fresh key into output pages (shared-memory pool
// pages all together, else I/O buffers) and records the key and the
// sealed length in `request`: 0, or 5 when the cipher fails.
int SealWriteData(fs::WriteFileRequest *request, WriteWire *wire);

// Checks the request's checksums against the plain bytes as they are now
// (against a fresh decryption of the sealed bytes when sealed).
bool VerifyWriteCrc(const fs::WriteFileRequest &request, const WriteWire &wire, Inode *inode,
                    bool rdma);
bool VerifyWriteCrc(const fs::WriteFileRequest &request, const iovec *entries, int count);

// The road of one write try: through the shared-memory region to a file
// server on this host (procedure + 32768), or remote. The local road needs
// the data in pool pages, a binding to a server that shares the region,
// the local I/O switch on and a region at all.
enum class WriteRoad { kLocal, kRemote };
WriteRoad ChooseWriteRoad(bool poolPages, bool bindingSharesRegion, bool localIo,
                          int32_t regionPages);

// Whether a remote try places its data by RDMA: allowed on the client
// (allowed again once the re-enable countdown has run out), accepted by the
// transport's hook for the binding, and not used by an earlier try of the
// call.
bool ChooseRdma(FennClient *client, RpcBinding *binding, bool usedBefore);
// RDMA placement of a try: the region base in field 28 when the data lies
// in pool pages (the sealed pages then listed as the first block's
// pieces); false when nothing could be placed.
bool PlaceForRdma(const FennClntWriteBuffer &buffer, const WriteWire &wire,
                  fs::WriteFileRequest *request);

}  // namespace tesk
