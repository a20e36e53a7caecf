// Read replies delivered into a caller's page vector: the piece, the mode
// and the bulk data length come from the front of the input, the
// serialised reply from the rest. The receive call-back names where the
// bulk goes; the bulk is written there, then checked and placed into the
// caller's pages, each a separate allocation of exactly its length, so a
// length that escapes them is caught.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/data/read_vector.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint16_t mode = in.Uint16();
  const bool streamMode = (mode & 1) != 0;
  const uint64_t pieceOffset = uint64_t(in.Uint16()) * 97;
  const uint32_t pieceLength = uint32_t(in.Uint16()) * 8;
  const uint64_t bulkLength = uint64_t(in.Uint16()) * 8;
  fs::ReadFileResponse reply;
  if (!reply.ParseFromString(in.Rest())) return 0;
  fs::ReadFileRequest request;
  const int32_t count = streamMode ? 1 + (mode >> 1) % 4 : PagesOfRange(pieceOffset, pieceLength);
  std::vector<std::unique_ptr<char[]>> pages;
  std::vector<iovec> caller;
  for (int32_t i = 0; i < count; ++i) {
    const size_t length = streamMode ? pieceLength / count : (mode >> 3) % 2 ? 8192 : 4096;
    pages.emplace_back(new char[length == 0 ? 1 : length]);
    caller.push_back({pages.back().get(), length});
  }
  ReadPieceBuffers buffers;
  RdIovArg arg;
  arg.request = &request;
  arg.response = &reply;
  arg.callerCount = count;
  arg.bufferCount = count + 1;
  arg.callerIov = caller.data();
  arg.buffers = &buffers;
  arg.streamMode = streamMode;
  arg.pieceOffset = pieceOffset;
  arg.pieceLength = pieceLength;
  std::vector<iovec> delivery;
  SetupRdSizer(&arg, bulkLength, &delivery);
  uint64_t room = 0;
  for (const iovec &v : delivery) {
    memset(v.iov_base, 0x5a, v.iov_len);
    room += v.iov_len;
  }
  if (arg.malformed || reply.has_datakey() || room < bulkLength) return 0;
  const iovec *blocks = streamMode ? caller.data() : delivery.data();
  const int32_t entries = streamMode ? count : static_cast<int32_t>(delivery.size());
  VerifyReadCrc(reply, pieceOffset, entries, blocks, streamMode);
  if (!streamMode) {
    DeliverReadPages(arg.blocks, LeadingPadding(reply, pieceOffset), blocks, arg.dataIsDirect,
                     (mode & 4) != 0, caller.data(), count);
  }
  return 0;
}
