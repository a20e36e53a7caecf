#include "fs/data/read_reply.h"

#include <algorithm>

#include "fs/data/io_buffers.h"

namespace tesk {

int LayOutReadBlocks(const fs::ReadFileResponse &reply, uint64_t pieceOffset,
                     uint32_t pieceLength, uint64_t bulkLength,
                     std::vector<ReadBlockLayout> *blocks) {
  blocks->clear();
  const uint64_t count = reply.count();
  if (count > pieceLength) return kReadReplyMalformed;
  const uint64_t pages =
      pieceLength == 0 ? 0
                       : ((pieceOffset + pieceLength - 1) / kDataPageSize) -
                             pieceOffset / kDataPageSize + 1;
  if (static_cast<uint64_t>(reply.blockinfo_size()) > pages) return kReadReplyMalformed;
  uint64_t wire = 0;
  uint64_t data = 0;
  for (const fs::ReadResponseBlockInfo &info : reply.blockinfo()) {
    ReadBlockLayout block;
    block.wireOffset = wire;
    block.wireLength = info.num1();
    block.checksum = info.num2();
    block.compressed = info.flag3();
    block.compressionType = info.has_num5() ? static_cast<int>(info.num5()) : 1;
    block.dataOffset = data;
    block.checksumStart = static_cast<uint32_t>((pieceOffset + data) % kDataPageSize);
    const uint64_t room = std::min<uint64_t>(kDataPageSize - block.checksumStart, count - data);
    if (room == 0 || block.wireLength > bulkLength - wire) return kReadReplyMalformed;
    if (block.compressed) {
      if (block.checksumStart != 0 || block.wireLength == 0 ||
          block.wireLength > kDataPageSize) {
        return kReadReplyMalformed;
      }
      block.checksumStart = 0;
      block.dataLength = static_cast<uint32_t>(room);
    } else {
      if (block.wireLength == 0 || block.wireLength > room) return kReadReplyMalformed;
      block.dataLength = block.wireLength;
    }
    wire += block.wireLength;
    data += block.dataLength;
    blocks->push_back(block);
  }
  if (wire != bulkLength || data != count) return kReadReplyMalformed;
  return 0;
}

}  // namespace tesk
