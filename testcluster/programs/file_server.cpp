/*
 * Answers attribute reads and changes of the file server and routes the other procedures to the
 * servers that handle them. An attribute change goes to the inode in the namespace first and is
 * then carried over to the data in the store, which may be null. Whatever is neither an attribute,
 * connect, key-value, xattr, container nor namespace procedure falls through to the file data
 * server, whose result decides whether the procedure counts as served.
 */
#include "testcluster/programs/file_server.h"

#include <algorithm>

#include "testcluster/programs/container_admin_server.h"
#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/file_data.h"
#include "testcluster/programs/fs_names_server.h"
#include "testcluster/programs/kvstore_server.h"
#include "testcluster/programs/sim_attr.h"
#include "testcluster/programs/table_link_server.h"
#include "testcluster/programs/wire_reader.h"
#include "testcluster/programs/xattr_server.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// Writes each part as it is met, so a false result can leave `fid` partly filled. Only field 1 has
// to be present; missing cinum and uniq keep the values they had.
bool ReadFid(std::string_view bytes, SimFid *fid) {
  bool any = false;
  const bool whole = WalkFields(bytes, [&](const WireField &f) {
    if (f.wireType != 0) return;
    if (f.number == 1) fid->cid = static_cast<uint32_t>(f.value), any = true;
    if (f.number == 2) fid->cinum = static_cast<uint32_t>(f.value);
    if (f.number == 3) fid->uniq = static_cast<uint32_t>(f.value);
  });
  return whole && any;
}

// The node of a request (field `number`), false when absent or broken.
bool RequestFid(const std::string &request, uint32_t number, SimFid *fid) {
  bool found = false;
  const bool whole = WalkFields(request, [&](const WireField &f) {
    // The first readable node wins: once `found` is set, a repeated field no longer overwrites the
    // fid.
    if (!found && f.number == number && f.wireType == 2) found = ReadFid(f.bytes, fid);
  });
  return whole && found;
}

std::string Getattr(FsNamespace *names, FileStore *store, const std::string &request) {
  SimFid fid;
  SimInode inode;
  if (!RequestFid(request, 1, &fid)) return StatusOnly(kInvalid);
  if (!names->Get(fid, &inode)) {
    // A chunk of a file is a file of its own: its bytes are the chunk's.
    SimDataTarget target;
    // A fid that resolves to itself is no chunk, and the namespace has just failed to find it, so
    // it is answered as not found.
    if (store == nullptr || store->Resolve(fid, &target) != 0 || target.primary == fid ||
        !names->Get(target.primary, &inode)) {
      return StatusOnly(kNotFound);
    }
    const uint64_t size = store->Size(target.primary);
    // The chunk's share of the file, cut at `limit` unless that is 0, which means no upper bound.
    // With 250 bytes in the file, base 200 and limit 100 give 50, base 0 and limit 100 give 100,
    // and base 300 gives 0; testing the size against the base first keeps the unsigned subtraction
    // from wrapping.
    inode.size = size <= target.base ? 0
                 : target.limit == 0 ? size - target.base
                                     : std::min<uint64_t>(size - target.base, target.limit);
    // The rest of the attributes stay those of the primary file; only the size and the parent are
    // the chunk's own.
    inode.parent = fid;
  }
  std::string out = StatusOnly(0);
  std::string attr = SimAttrBytes(*names, fid, inode);
  if (store && store->Has(fid)) WriteVarintField(45, store->AtimeTracked(fid) ? 1 : 0, &attr);
  WriteBytesField(2, attr, &out);
  return out;
}

uint64_t NowMs() {
  const SimTime now = SimNow();
  return now.sec * 1000 + now.frac / 10;
}

// Milliseconds of a wire time {seconds 1, units of 100 us 2}.
uint64_t TimeMs(std::string_view bytes) {
  // The parts are summed, so they may come in either order and a missing one counts as 0: 3
  // seconds and 2500 units make 3250 ms.
  uint64_t ms = 0;
  WalkFields(bytes, [&](const WireField &t) {
    if (t.wireType != 0) return;
    if (t.number == 1) ms += t.value * 1000;
    if (t.number == 2) ms += t.value / 10;
  });
  return ms;
}

// The data-handling attributes of a set-attribute message, kept by the
// inode and, for a file the store holds, applied to its data.
void ApplyDataHandling(FsNamespace *names, FileStore *store, const SimFid &fid,
                       const SimDataHandling &change) {
  SimInode inode;
  // The inode is changed first because the calls below take the resulting values from it.
  if (!names->SetDataHandling(fid, change, &inode) || store == nullptr || !store->Has(fid)) {
    return;
  }
  if (change.chunkSize) store->SetChunkSize(fid, *change.chunkSize);
  // Both settings are passed together from the inode, so changing one of them hands the store the
  // current value of the other.
  if (change.compress || change.compressionType) {
    store->SetCompression(fid, inode.compress, inode.compressionType);
  }
  if (change.wireSecure) store->SetWireSecure(fid, inode.wireSecure);
}

std::string Setattr(FsNamespace *names, FileStore *store, const std::string &request) {
  SimFid fid;
  if (!RequestFid(request, 1, &fid)) return StatusOnly(kInvalid);
  bool hasMode = false, hasUid = false, hasGid = false, hasSize = false;
  uint32_t mode = 0, uid = 0, gid = 0;
  uint64_t size = 0;
  bool hasMtime = false, hasAtime = false, hasPolicy = false;
  uint32_t policy = 0;
  uint64_t mtimeMs = 0, atimeMs = 0;
  SimDataHandling handling;
  // RequestFid has already walked the outer message to its end, so this walk's result needs no
  // second check.
  WalkFields(request, [&](const WireField &f) {
    if (f.number != 2 || f.wireType != 2) return;
    WalkFields(f.bytes, [&](const WireField &s) {
      if (s.wireType == 2 && s.number == 6) hasAtime = true, atimeMs = TimeMs(s.bytes);
      if (s.wireType == 2 && s.number == 8) hasMtime = true, mtimeMs = TimeMs(s.bytes);
      if (s.wireType != 0) return;
      // Fields 5 and 7 ask for the server's present time, fields 6 and 8 carry a time of their
      // own. If a message holds both kinds, the one that comes later in it wins.
      if (s.number == 5 && s.value != 0) hasAtime = true, atimeMs = NowMs();
      if (s.number == 7 && s.value != 0) hasMtime = true, mtimeMs = NowMs();
      if (s.number == 1) hasMode = true, mode = static_cast<uint32_t>(s.value);
      if (s.number == 2) hasUid = true, uid = static_cast<uint32_t>(s.value);
      if (s.number == 3) hasGid = true, gid = static_cast<uint32_t>(s.value);
      if (s.number == 19) hasSize = true, size = s.value;
      if (s.number == 31) hasPolicy = true, policy = static_cast<uint32_t>(s.value);
      if (s.number == 12) handling.compress = s.value != 0;
      if (s.number == 14) handling.chunkSize = s.value;
      if (s.number == 21) handling.compressionType = static_cast<uint32_t>(s.value);
      if (s.number == 24) handling.wireSecure = s.value != 0;
      if (s.number == 30) handling.diskFlush = s.value != 0;
      // The flag the attributes report as their field 33 is set as field 28.
      if (s.number == 28) handling.carriedFlag = s.value != 0;
    });
  });
  // Null stands for an attribute that was not sent, which keeps a uid, mode or size of 0 apart
  // from no change. An unknown fid stops here, before times, policy or data handling are touched.
  if (!names->Update(fid, hasMode ? &mode : nullptr, hasUid ? &uid : nullptr,
                     hasGid ? &gid : nullptr, hasSize ? &size : nullptr)) {
    return StatusOnly(kNotFound);
  }
  names->SetTimesMs(fid, hasMtime ? &mtimeMs : nullptr, hasAtime ? &atimeMs : nullptr);
  if (hasPolicy) names->SetCompositePolicy(fid, policy);
  ApplyDataHandling(names, store, fid, handling);
  SimInode inode;
  // Read again after all the changes, so that the reply shows the attributes they led to.
  names->Get(fid, &inode);
  std::string out = StatusOnly(0);
  WriteBytesField(2, SimAttrBytes(*names, fid, inode), &out);
  return out;
}

// Used by ServeStatus to tell which procedures may get a scripted status. It has to name the same
// procedures as Serve, apart from the file data ones; one added only to Serve would not be
// answered with its scripted status.
bool Served(uint16_t procedure) {
  return procedure == kGetattrProc || procedure == kSetattrProc ||
         procedure == kSetattrSUProc || procedure == kDirConnectProc ||
         IsNamespaceProcedure(procedure) ||
         IsXattrProcedure(procedure) || IsContainerAdminProcedure(procedure) ||
         procedure == kKvStoreMultiOpProc;
}

}  // namespace

bool FileServerProgram::Serve(uint16_t procedure, const std::string &request,
                              std::string_view bulk, Answer *answer) {
  switch (procedure) {
    case kGetattrProc:
      answer->message = Getattr(names_, store_, request);
      return true;
    case kSetattrProc:
    case kSetattrSUProc:
      answer->message = Setattr(names_, store_, request);
      return true;
    case kDirConnectProc:
      answer->message = DirConnect(names_, request);
      return true;
    case kKvStoreMultiOpProc:
      answer->message = ServeKvStoreMultiOp(*names_, request);
      return true;
    // File data comes last since it takes every procedure the other checks have passed over, and
    // its false is handed on to the caller.
    default:
      if (IsXattrProcedure(procedure)) return ServeXattr(names_, procedure, request, answer);
      if (IsContainerAdminProcedure(procedure)) {
        return ServeContainerAdmin(names_, procedure, request, answer);
      }
      if (IsNamespaceProcedure(procedure)) {
        return ServeNamespace(names_, procedure, request, answer);
      }
      return ServeFileData(store_, names_, procedure, request, bulk, answer, containers_);
  }
}

bool FileServerProgram::ServeStatus(uint16_t procedure, const std::string &, int32_t status,
                                    Answer *answer) {
  if (!Served(procedure) && !IsFileDataProcedure(procedure)) return false;
  answer->message = StatusOnly(status);
  return true;
}

}  // namespace testcluster
}  // namespace tesk
