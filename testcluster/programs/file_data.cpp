#include "testcluster/programs/file_data.h"

#include <algorithm>
#include <vector>

#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint16_t kGetFidMapProc = 6;
constexpr uint16_t kAllocateFidProc = 19;
constexpr uint16_t kFileReadProc = 22;
constexpr uint16_t kFileWriteProc = 23;
constexpr uint16_t kSyncFileProc = 24;
constexpr uint16_t kPunchHoleProc = 78;
constexpr uint16_t kSyncFileAndConfirmProc = 121;
constexpr uint16_t kFileReadMCProc = 122;
constexpr uint16_t kFileWriteMCProc = 123;
constexpr uint16_t kAdviseFileProc = 126;
constexpr uint16_t kUpdateAtimeProc = 403;

constexpr int32_t kInvalid = 22;
constexpr int32_t kBadChecksum = 119;

struct Fields {
  std::vector<WireField> all;
  bool whole = false;
  const WireField *First(uint32_t number) const {
    for (const WireField &f : all) {
      if (f.number == number) return &f;
    }
    return nullptr;
  }
  uint64_t Varint(uint32_t number, uint64_t otherwise = 0) const {
    const WireField *f = First(number);
    return f && f->wireType == 0 ? f->value : otherwise;
  }
};

Fields Parse(std::string_view message) {
  Fields fields;
  fields.whole = WalkFields(message, [&](const WireField &f) { fields.all.push_back(f); });
  return fields;
}

bool FidOf(const Fields &fields, uint32_t number, SimFid *fid) {
  const WireField *f = fields.First(number);
  if (!f || f->wireType != 2) return false;
  const Fields inner = Parse(f->bytes);
  if (!inner.whole) return false;
  fid->cid = static_cast<uint32_t>(inner.Varint(1));
  fid->cinum = static_cast<uint32_t>(inner.Varint(2));
  fid->uniq = static_cast<uint32_t>(inner.Varint(3));
  return fid->cid != 0;
}

std::string FidBytes(const SimFid &fid) {
  std::string out;
  WriteVarintField(1, fid.cid, &out);
  WriteVarintField(2, fid.cinum, &out);
  WriteVarintField(3, fid.uniq, &out);
  return out;
}

std::string SizeAttr(FileStore *store, const SimFid &primary) {
  std::string attr;
  WriteVarintField(2, 1, &attr);
  WriteVarintField(7, store->Size(primary), &attr);
  WriteVarintField(11, store->ChunkSize(primary), &attr);
  return attr;
}

std::string Read(FileStore *store, const Fields &request, Answer *answer) {
  SimFid fid;
  if (!request.whole || !FidOf(request, 1, &fid)) return StatusOnly(kInvalid);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  const uint64_t offset = request.Varint(2);
  const uint64_t count = request.Varint(3);
  if (target.limit != 0 && offset + count > target.limit) return StatusOnly(kInvalid);
  bool eof = false;
  const uint64_t start = target.base + offset;
  const std::string bytes =
      store->Read(target.primary, start, static_cast<uint32_t>(count), &eof);
  std::string payload;
  std::string reply = StatusOnly(0);
  WriteVarintField(2, bytes.size(), &reply);
  WriteVarintField(3, eof ? 1 : 0, &reply);
  WriteVarintField(5, 1, &reply);
  for (size_t at = 0; at < bytes.size();) {
    const uint64_t inPage = (start + at) % kSimPageSize;
    const size_t take = std::min<size_t>(bytes.size() - at, kSimPageSize - inPage);
    std::string block;
    uint32_t type = 0;
    std::string compressed;
    if (take == kSimPageSize &&
        store->CompressedPage(target.primary, (start + at) / kSimPageSize, &type, &compressed)) {
      WriteVarintField(1, compressed.size(), &block);
      WriteVarintField(2, SimXorChecksum(compressed, 0), &block);
      WriteVarintField(3, 1, &block);
      WriteVarintField(5, type, &block);
      payload += compressed;
    } else {
      const std::string_view plain = std::string_view(bytes).substr(at, take);
      WriteVarintField(1, take, &block);
      WriteVarintField(2, SimXorChecksum(plain, inPage), &block);
      payload += plain;
    }
    WriteBytesField(9, block, &reply);
    at += take;
  }
  if (!payload.empty() && store->TakeFlip()) payload[payload.size() / 2] ^= 0x5a;
  if (request.Varint(17) != 0 && !payload.empty()) {
    const std::string key = SimRandomKey();
    std::string sealed;
    if (!SimEncrypt(key, payload, &sealed)) return StatusOnly(5);
    WriteVarintField(12, sealed.size(), &reply);
    std::string keyMessage;
    WriteBytesField(1, key, &keyMessage);
    WriteBytesField(13, keyMessage, &reply);
    payload = std::move(sealed);
  }
  answer->bulk = std::move(payload);
  return reply;
}

std::string Write(FileStore *store, FsNamespace *names, const Fields &request,
                  std::string_view bulk) {
  SimFid fid;
  if (!request.whole || !FidOf(request, 1, &fid)) return StatusOnly(kInvalid);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  std::string_view wire = bulk;
  std::string opened;
  if (const WireField *key = request.First(21)) {
    const Fields keyFields = Parse(key->bytes);
    const WireField *bytes = keyFields.First(1);
    if (!bytes || !SimDecrypt(bytes->bytes, bulk, &opened)) return StatusOnly(kInvalid);
    wire = opened;
  }
  const uint64_t offset = request.Varint(3);
  std::string plain;
  plain.reserve(request.Varint(2));
  struct Kept {
    uint64_t at;
    uint32_t type;
    std::string bytes;
  };
  std::vector<Kept> kept;
  const uint32_t type = static_cast<uint32_t>(request.Varint(18, 1));
  size_t position = 0;
  for (const WireField &f : request.all) {
    if (f.number != 13 || f.wireType != 2) continue;
    const Fields block = Parse(f.bytes);
    const uint64_t length = block.Varint(1);
    if (!block.whole || length > wire.size() - position) return StatusOnly(kInvalid);
    const std::string_view bytes = wire.substr(position, length);
    position += length;
    const bool compressed = block.Varint(3) != 0;
    const uint32_t expected = static_cast<uint32_t>(block.Varint(4));
    const uint64_t at = offset + plain.size();
    if (SimXorChecksum(bytes, compressed ? 0 : at) != expected) return StatusOnly(kBadChecksum);
    if (!compressed) {
      plain += bytes;
      continue;
    }
    std::string page;
    if (!SimDecompress(type, bytes, kSimPageSize, &page)) return StatusOnly(kInvalid);
    kept.push_back({target.base + at, type, std::string(bytes)});
    plain += page;
  }
  if (position != wire.size() || plain.size() != request.Varint(2, plain.size())) {
    return StatusOnly(kInvalid);
  }
  if (target.limit != 0 && offset + plain.size() > target.limit) return StatusOnly(kInvalid);
  store->Write(target.primary, target.base + offset, plain);
  for (const Kept &k : kept) {
    if (k.at % kSimPageSize == 0) {
      store->KeepCompressed(target.primary, k.at / kSimPageSize, k.type, k.bytes);
    }
  }
  const uint64_t size = store->Size(target.primary);
  names->Update(target.primary, nullptr, nullptr, nullptr, &size);
  std::string reply = StatusOnly(0);
  WriteVarintField(2, plain.size(), &reply);
  WriteVarintField(6, 1, &reply);
  return reply;
}

std::string FidMap(FileStore *store, const Fields &request) {
  SimFid primary;
  if (!request.whole || !FidOf(request, 1, &primary)) return StatusOnly(kInvalid);
  std::vector<SimFid> fids;
  bool eof = false;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(request.Varint(3), 1024));
  if (const int error = store->FidMap(primary, request.Varint(2), count, &fids, &eof)) {
    return StatusOnly(error);
  }
  std::string reply = StatusOnly(0);
  WriteVarintField(3, eof ? 1 : 0, &reply);
  for (const SimFid &fid : fids) WriteBytesField(4, FidBytes(fid), &reply);
  return reply;
}

std::string Allocate(FileStore *store, const Fields &request) {
  SimFid primary, fid;
  if (!request.whole || !FidOf(request, 1, &primary)) return StatusOnly(kInvalid);
  if (const int error = store->Allocate(primary, request.Varint(2), &fid)) return StatusOnly(error);
  std::string reply = StatusOnly(0);
  WriteBytesField(2, FidBytes(fid), &reply);
  return reply;
}

std::string WithTarget(FileStore *store, const Fields &request, uint16_t procedure) {
  SimFid fid;
  if (!request.whole || !FidOf(request, 1, &fid)) return StatusOnly(kInvalid);
  SimDataTarget target;
  if (const int error = store->Resolve(fid, &target)) return StatusOnly(error);
  std::string reply = StatusOnly(0);
  switch (procedure) {
    case kSyncFileProc:
      store->CountSync(target.primary);
      return reply;
    case kSyncFileAndConfirmProc:
      store->CountSync(target.primary);
      WriteBytesField(2, SizeAttr(store, target.primary), &reply);
      return reply;
    case kPunchHoleProc: {
      const uint64_t offset = request.Varint(2), length = request.Varint(3);
      if (offset % 65536 != 0 || length % 65536 != 0 || length == 0 ||
          (target.limit != 0 && offset + length > target.limit)) {
        return StatusOnly(kInvalid);
      }
      store->Punch(target.primary, target.base + offset, length);
      WriteBytesField(2, SizeAttr(store, target.primary), &reply);
      return reply;
    }
    default:
      return reply;
  }
}

}  // namespace

bool IsFileDataProcedure(uint16_t procedure) {
  switch (procedure) {
    case kGetFidMapProc:
    case kAllocateFidProc:
    case kFileReadProc:
    case kFileWriteProc:
    case kSyncFileProc:
    case kPunchHoleProc:
    case kSyncFileAndConfirmProc:
    case kFileReadMCProc:
    case kFileWriteMCProc:
    case kAdviseFileProc:
    case kUpdateAtimeProc:
      return true;
    default:
      return false;
  }
}

bool ServeFileData(FileStore *store, FsNamespace *names, uint16_t procedure,
                   const std::string &request, std::string_view bulk, Answer *answer) {
  if (store == nullptr || !IsFileDataProcedure(procedure)) return false;
  if ((procedure == kFileReadMCProc || procedure == kFileWriteMCProc) && !store->mcServed()) {
    return false;
  }
  const Fields fields = Parse(request);
  switch (procedure) {
    case kFileReadProc:
    case kFileReadMCProc:
      answer->message = Read(store, fields, answer);
      return true;
    case kFileWriteProc:
    case kFileWriteMCProc:
      answer->message = Write(store, names, fields, bulk);
      return true;
    case kGetFidMapProc:
      answer->message = FidMap(store, fields);
      return true;
    case kAllocateFidProc:
      answer->message = Allocate(store, fields);
      return true;
    case kAdviseFileProc:
    case kUpdateAtimeProc:
      answer->message = StatusOnly(0);
      return true;
    default:
      answer->message = WithTarget(store, fields, procedure);
      return true;
  }
}

}  // namespace testcluster
}  // namespace tesk
