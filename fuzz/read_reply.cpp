// Read replies as a file server may send them: the piece asked for and the
// bulk data length come from the front of the input, the serialised reply
// from the rest. Every block the layout accepts is copied between buffers
// of exactly the sizes given, so a length that escapes them is caught.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fs/data/read_reply.h"
#include "fuzz_input.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint64_t pieceOffset = uint64_t(in.Uint16()) * 97;
  const uint32_t pieceLength = uint32_t(in.Uint16()) * 8;
  const uint64_t bulkLength = uint64_t(in.Uint16()) * 8;
  fs::ReadFileResponse reply;
  if (!reply.ParseFromString(in.Rest())) return 0;
  std::vector<ReadBlockLayout> blocks;
  if (LayOutReadBlocks(reply, pieceOffset, pieceLength, bulkLength, &blocks) != 0) return 0;
  std::vector<char> wire(bulkLength), out(pieceLength);
  uint64_t total = 0;
  for (const ReadBlockLayout &b : blocks) {
    Check(b.wireOffset + b.wireLength <= bulkLength);
    Check(b.dataOffset + b.dataLength <= pieceLength);
    if (!b.compressed) memcpy(out.data() + b.dataOffset, wire.data() + b.wireOffset, b.wireLength);
    total += b.dataLength;
  }
  Check(total == reply.count());
  return 0;
}
