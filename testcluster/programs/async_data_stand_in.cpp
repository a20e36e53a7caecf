/*
 * Answers reads, writes and sync-confirms itself and hands the other procedures to the file server
 * program it holds, adding the store's chunk size to attribute replies. A data call parses the
 * file id, lets Place turn it into a file, a base offset and a limit, and then takes the size from
 * the namespace inode. File bytes are not kept anywhere: reads generate the pattern and writes are
 * compared with it, so a write changes at most the size. The counters and the pending flips are
 * atomics, and the flips are shared by the instances of the process.
 */
#include "testcluster/programs/async_data_stand_in.h"

#include <algorithm>

#include "testcluster/file_store.h"
#include "testcluster/programs/data_codecs.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint16_t kStandInGetattrProc = 1;
constexpr uint16_t kStandInSetattrProc = 2;
constexpr uint16_t kStandInSyncConfirmProc = 121;

// The file id of field `number`, false when absent or broken.
bool RequestFid(const std::string &request, uint32_t number, SimFid *fid) {
  bool found = false;
  const bool whole = WalkFields(request, [&](const WireField &f) {
    // Once a cid was seen, later fields with the same number are ignored.
    if (found || f.number != number || f.wireType != 2) return;
    WalkFields(f.bytes, [&](const WireField &g) {
      if (g.wireType != 0) return;
      // Only the cid marks the id as found. A missing cinum or uniq leaves what the caller passed
      // in.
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
    case kStandInSyncConfirmProc:
      answer->message = SyncConfirm(request);
      return true;
    case kStandInSetattrProc:
      if (store_ != nullptr) TakeChunkSize(request);
      return attributes_.Serve(procedure, request, bulk, answer);
    case kStandInGetattrProc: {
      if (!attributes_.Serve(procedure, request, bulk, answer)) return false;
      SimFid fid;
      // For a file the store does not know, the file server's reply goes out unchanged.
      if (store_ != nullptr && RequestFid(request, 1, &fid) && store_->Has(fid)) {
        // A second attribute record is merged into the first by the
        // reader, as the message rules say: it adds the chunk size.
        std::string chunk;
        WriteVarintField(11, store_->ChunkSize(fid), &chunk);
        WriteBytesField(2, chunk, &answer->message);
      }
      return true;
    }
    default:
      return attributes_.Serve(procedure, request, bulk, answer);
  }
}

// Turns the id of a request into a place in a file. If the store resolves a chunk to base 65536
// and limit 65536, a read at offset 100 of that chunk touches byte 65636 of the file, and a piece
// ending past 65536 is refused by the caller.
int AsyncDataStandIn::Place(const SimFid &fid, SimFid *file, uint64_t *base,
                            uint64_t *limit) const {
  SimDataTarget target;
  if (store_ != nullptr) {
    const int error = store_->Resolve(fid, &target);
    if (error == 0) {
      *file = target.primary;
      *base = target.base;
      *limit = target.limit;
      return 0;
    }
    // An id the store does not know is taken as the file's own id below; the caller's namespace
    // lookup then decides whether the file exists. Other errors end the call.
    if (error != kNotFound) return error;
  }
  *file = fid;
  *base = 0;
  *limit = 0;
  return 0;
}

bool AsyncDataStandIn::ServeStatus(uint16_t procedure, const std::string &request,
                                   int32_t status, Answer *answer) {
  // Only these two get the bare status here; the rest, sync-confirm included, take the file
  // server's form of a failed reply.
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
  // Checked before the reply buffer is sized, which bounds it at 1 MiB.
  if (count > kStandInMaxRead) return StatusOnly(kInvalid);
  SimFid file;
  uint64_t base = 0, limit = 0;
  if (const int error = Place(fid, &file, &base, &limit)) return StatusOnly(error);
  if (limit != 0 && offset + count > limit) return StatusOnly(kInvalid);
  SimInode inode;
  if (!names_->Get(file, &inode)) return StatusOnly(kNotFound);
  const uint64_t from = base + offset;
  // Cuts the read at the end of the file. With size 1000, base 0, offset 900 and count 200, `from`
  // is 900, `end` 1000 and n 100, with eof set. A read starting at 1200 gives n 0 and eof, not an
  // error.
  const uint64_t end = from + count < inode.size ? from + count : inode.size;
  const uint64_t n = from < end ? end - from : 0;
  answer->bulk.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    // The pattern follows the offset in the file, not in the chunk, so a byte reads the same
    // through either kind of id.
    answer->bulk[i] = static_cast<char>(StandInByte(file.cinum, from + i));
  }
  std::string out = StatusOnly(0);
  WriteVarintField(2, n, &out);
  WriteVarintField(3, from + n >= inode.size ? 1 : 0, &out);
  // One block per page the bytes touch, each with its checksum (field 9:
  // length 1, checksum 2), as the file server sends them.
  for (uint64_t at = 0; at < n;) {
    // A read starting 100 bytes before a page boundary gives a 100-byte block first, then blocks
    // of at most a page. The checksum gets the position in the page because its byte lanes depend
    // on it.
    const uint64_t inPage = (from + at) % kSimPageSize;
    const uint64_t take = std::min<uint64_t>(kSimPageSize - inPage, n - at);
    std::string block;
    WriteVarintField(1, take, &block);
    WriteVarintField(2, SimXorChecksum(std::string_view(answer->bulk).substr(at, take), inPage),
                     &block);
    WriteBytesField(9, block, &out);
    at += take;
  }
  // The size is tested first so that an empty read does not use up a flip. The checksums above are
  // already written and no longer match the changed byte.
  if (n != 0 && TakeFlip()) answer->bulk[n / 2] ^= 0x5a;
  return out;
}

std::atomic<uint32_t> AsyncDataStandIn::flips_{0};

bool AsyncDataStandIn::TakeFlip() {
  for (uint32_t left = flips_.load(); left != 0;) {
    // A failed exchange reloads `left`, so two concurrent reads cannot take the same flip and the
    // count cannot drop below zero.
    if (flips_.compare_exchange_weak(left, left - 1)) return true;
  }
  return store_ != nullptr && store_->TakeFlip();
}

// SetattrRequest: node 1, sattr 2 (chunk size 14).
void AsyncDataStandIn::TakeChunkSize(const std::string &request) {
  SimFid fid;
  // Uses the store without a null check; Serve calls this only when there is one.
  if (!RequestFid(request, 1, &fid) || !store_->Has(fid)) return;
  WalkFields(request, [&](const WireField &f) {
    if (f.number != 2 || f.wireType != 2) return;
    WalkFields(f.bytes, [&](const WireField &g) {
      if (g.number == 14 && g.wireType == 0) store_->SetChunkSize(fid, g.value);
    });
  });
}

// SyncFileAndConfirmRequest: fid 1. SyncFileAndConfirmResponse: status 1,
// the file's attributes 2 (type 2, size 7, modification time 14).
std::string AsyncDataStandIn::SyncConfirm(const std::string &request) {
  SimFid fid;
  if (!RequestFid(request, 1, &fid)) return StatusOnly(kInvalid);
  // Place serves only to find the file here. Base and limit go unused, so a chunk id is answered
  // with the attributes of the whole file.
  SimFid file;
  uint64_t base = 0, limit = 0;
  if (const int error = Place(fid, &file, &base, &limit)) return StatusOnly(error);
  SimInode inode;
  if (!names_->Get(file, &inode)) return StatusOnly(kNotFound);
  std::string time;
  WriteVarintField(1, inode.mtimeSec, &time);
  WriteVarintField(2, inode.mtimeFrac, &time);
  std::string attr;
  WriteVarintField(2, inode.type, &attr);
  WriteVarintField(7, inode.size, &attr);
  WriteBytesField(14, time, &attr);
  std::string out = StatusOnly(0);
  WriteBytesField(2, attr, &out);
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
  // The loop below indexes the bulk data up to `count`, so the two have to agree before it runs.
  if (count != bulk.size()) return StatusOnly(kInvalid);
  SimFid file;
  uint64_t base = 0, limit = 0;
  if (const int error = Place(fid, &file, &base, &limit)) return StatusOnly(error);
  if (limit != 0 && offset + count > limit) return StatusOnly(kInvalid);
  SimInode inode;
  if (!names_->Get(file, &inode)) return StatusOnly(kNotFound);
  for (uint64_t i = 0; i < count; ++i) {
    if (static_cast<uint8_t>(bulk[i]) != StandInByte(file.cinum, base + offset + i)) {
      // Counted once for a write, at its first wrong byte; the write still succeeds and may still
      // raise the size.
      ++torn_writes_;
      break;
    }
  }
  const uint64_t end = base + offset + count;
  // The size only grows: writing 100 bytes at 200 into a file of 1000 ends at 300 and leaves the
  // inode alone.
  if (end > inode.size) names_->Update(file, nullptr, nullptr, nullptr, &end);
  std::string out = StatusOnly(0);
  WriteVarintField(2, count, &out);
  return out;
}

}  // namespace testcluster
}  // namespace tesk
