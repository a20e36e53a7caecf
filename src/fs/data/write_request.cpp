#include "fs/data/write_request.h"

#include <algorithm>

#include "fs/data/data_path.h"
#include "fs/data/io_buffers.h"
#include "fs/data_addressing.h"
#include "platform/compression/compression.h"
#include "platform/compression/compression_type.h"
#include "platform/compression/xor_checksum.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

namespace {

constexpr uint32_t kLzf = fs::FCT_LZF;

uint32_t PositionalChecksum(const char *bytes, size_t length, uint64_t position) {
  const size_t shift = position % 4;
  return ComputeXorChecksum(bytes - shift, shift, length);
}

}  // namespace

uint32_t WriteCompressionTypeOf(const FileAttr &attr) {
  if (!attr.compress) return 0;
  return attr.compressionType >= 1 && attr.compressionType <= 3 ? attr.compressionType : kLzf;
}

std::string_view BuildWriteRequest(const FennClntWriteBuffer &buffer, uint32_t type,
                                   fs::WriteFileRequest *request, std::string *wire) {
  request->Clear();
  wire->clear();
  *request->mutable_fid() = buffer.fid;
  request->set_count(static_cast<uint32_t>(buffer.data.size()));
  request->set_offset(buffer.chunkOffset);
  request->set_flag7(true);
  request->set_isremote(true);
  request->set_flag17(true);
  *request->mutable_creds() = buffer.creds;
  request->set_compressiontype(type == 0 ? kLzf : type);
  const bool compress = type != 0;
  uint8_t packed[kDataPageSize];
  size_t at = 0;
  while (at < buffer.data.size()) {
    const uint64_t position = buffer.chunkOffset + at;
    const size_t take = std::min<size_t>(buffer.data.size() - at,
                                         kDataPageSize - position % kDataPageSize);
    const char *bytes = buffer.data.data() + at;
    fs::WriteRequestBlockInfo *block = request->add_blockinfo();
    // Whole pages past the first 64 KiB of the chunk may go compressed;
    // blocks are cut at page boundaries, so a partial first page leaves
    // the pages after it aligned.
    if (compress && take == kDataPageSize && position >= kPrimaryFidDataBytes) {
      iovec piece{packed, sizeof packed};
      uint16_t length = 0;
      uint32_t checksum = 0;
      if (CompressBuffer(static_cast<int>(type), reinterpret_cast<const uint8_t *>(bytes),
                         static_cast<int>(take), &piece, 1, &length, &checksum,
                         nullptr) == 0) {
        block->set_len(length);
        block->set_compressed(true);
        block->set_checksum(checksum);
        wire->append(reinterpret_cast<const char *>(packed), length);
        at += take;
        continue;
      }
      block->set_flag2(true);
    }
    block->set_len(static_cast<uint32_t>(take));
    block->set_compressed(false);
    block->set_checksum(PositionalChecksum(bytes, take, position));
    if (compress) wire->append(bytes, take);
    at += take;
  }
  return compress ? std::string_view(*wire) : std::string_view(buffer.data);
}

int SealWriteData(std::string_view payload, fs::WriteFileRequest *request, std::string *sealed) {
  if (payload.empty()) return 0;
  fs::Key key;
  fs::Security *security = fs::Security::GetSecurityInstance();
  security->GenerateRandomKey(&key);
  sealed->resize(fs::Security::GetEncryptedSize(static_cast<int>(payload.size())));
  int length = 0;
  if (security->Encrypt(&key, reinterpret_cast<const unsigned char *>(payload.data()),
                        static_cast<int>(payload.size()),
                        reinterpret_cast<unsigned char *>(&(*sealed)[0]),
                        static_cast<int>(sealed->size()), &length) != 0) {
    return 5;
  }
  sealed->resize(length);
  request->set_encryptedlength(static_cast<uint32_t>(length));
  *request->mutable_datakey() = key;
  return 0;
}

bool VerifyWriteCrc(const fs::WriteFileRequest &request, std::string_view wire) {
  size_t at = 0;
  uint64_t position = request.offset();
  bool good = true;
  for (const fs::WriteRequestBlockInfo &block : request.blockinfo()) {
    if (block.len() > wire.size() - at) return false;
    const uint32_t sum = block.compressed()
                             ? ComputeXorChecksum(wire.data() + at, 0, block.len())
                             : PositionalChecksum(wire.data() + at, block.len(), position);
    if (sum != block.checksum()) {
      TESK_TRACE(Client, Error, "Write : CRC mismatch in req for fid %u.%u.%u offset %llu",
                 request.fid().cid(), request.fid().cinum(), request.fid().uniq(),
                 static_cast<unsigned long long>(position));
      good = false;
    }
    at += block.len();
    position += block.compressed() ? kDataPageSize : block.len();
  }
  return good;
}

}  // namespace tesk
