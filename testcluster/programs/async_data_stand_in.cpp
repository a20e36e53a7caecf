#include "testcluster/programs/async_data_stand_in.h"

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int32_t kNotFound = 2;
constexpr int32_t kInvalid = 22;

// The file id of field `number`, false when absent or broken.
bool RequestFid(const std::string &request, uint32_t number, SimFid *fid) {
  bool found = false;
  const bool whole = WalkFields(request, [&](const WireField &f) {
    if (found || f.number != number || f.wireType != 2) return;
    WalkFields(f.bytes, [&](const WireField &g) {
      if (g.wireType != 0) return;
      if (g.number == 1) fid->cid = static_cast<uint32_t>(g.value), found = true;
      if (g.number == 2) fid->cinum = static_cast<uint32_t>(g.value);
      if (g.number == 3) fid->uniq = static_cast<uint32_t>(g.value);
    });
  });
  return whole && found;
}

}  // namespace

bool AsyncDataStandIn::Serve(uint16_t procedure, const std::string &request,
                             std::string_view bulk, Answer *answer) {
  switch (procedure) {
    case kStandInReadProc:
      answer->message = Read(request, answer);
      return true;
    case kStandInWriteProc:
      answer->message = Write(request, bulk);
      return true;
    default:
      return attributes_.Serve(procedure, request, bulk, answer);
  }
}

bool AsyncDataStandIn::ServeStatus(uint16_t procedure, const std::string &request,
                                   int32_t status, Answer *answer) {
  if (procedure == kStandInReadProc || procedure == kStandInWriteProc) {
    answer->message = StatusOnly(status);
    return true;
  }
  return attributes_.ServeStatus(procedure, request, status, answer);
}

// ReadFileRequest: fid 1, offset 2, count 3. ReadFileResponse: status 1,
// count 2, eof 3; the bytes follow as bulk data.
std::string AsyncDataStandIn::Read(const std::string &request, Answer *answer) {
  ++reads_;
  SimFid fid;
  uint64_t offset = 0, count = 0;
  if (!RequestFid(request, 1, &fid)) return StatusOnly(kInvalid);
  ReadVarintField(request, 2, &offset);
  ReadVarintField(request, 3, &count);
  if (count > kStandInMaxRead) return StatusOnly(kInvalid);
  SimInode inode;
  if (!names_->Get(fid, &inode)) return StatusOnly(kNotFound);
  const uint64_t end = offset + count < inode.size ? offset + count : inode.size;
  const uint64_t n = offset < end ? end - offset : 0;
  answer->bulk.resize(n);
  for (uint64_t i = 0; i < n; ++i) answer->bulk[i] = static_cast<char>(StandInByte(fid.cinum, offset + i));
  std::string out = StatusOnly(0);
  WriteVarintField(2, n, &out);
  WriteVarintField(3, offset + n >= inode.size ? 1 : 0, &out);
  return out;
}

// WriteFileRequest: fid 1, count 2, offset 3; the bytes come as bulk data.
// WriteFileResponse: status 1, count 2.
std::string AsyncDataStandIn::Write(const std::string &request, std::string_view bulk) {
  ++writes_;
  SimFid fid;
  uint64_t offset = 0, count = 0;
  if (!RequestFid(request, 1, &fid)) return StatusOnly(kInvalid);
  ReadVarintField(request, 2, &count);
  ReadVarintField(request, 3, &offset);
  if (count != bulk.size()) return StatusOnly(kInvalid);
  SimInode inode;
  if (!names_->Get(fid, &inode)) return StatusOnly(kNotFound);
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<uint8_t>(bulk[i]) != StandInByte(fid.cinum, offset + i)) {
      ++torn_writes_;
      break;
    }
  }
  const uint64_t end = offset + count;
  if (end > inode.size) names_->Update(fid, nullptr, nullptr, nullptr, &end);
  std::string out = StatusOnly(0);
  WriteVarintField(2, count, &out);
  return out;
}

}  // namespace testcluster
}  // namespace tesk
