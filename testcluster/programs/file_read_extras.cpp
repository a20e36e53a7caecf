/*
 * Works out which file a read request names and adds the optional answers to its reply.
 * ReadRequestFid prefers the fid in the request and falls back to a namespace lookup by parent and
 * name. AppendReadExtras walks the same request bytes again for its own flags, so the two
 * functions share no state beyond those bytes, the store and the namespace.
 */
#include "testcluster/programs/file_read_extras.h"

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/sim_fid_bytes.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int kNotFound = 2;
constexpr int kInvalid = 22;

bool FidField(std::string_view bytes, SimFid *fid) {
  // Collected in a local, so a broken message or one without a container id leaves the caller's
  // fid as it was.
  SimFid read;
  const bool whole = WalkFields(bytes, [&](const WireField &f) {
    if (f.wireType != 0) return;
    if (f.number == 1) read.cid = static_cast<uint32_t>(f.value);
    if (f.number == 2) read.cinum = static_cast<uint32_t>(f.value);
    if (f.number == 3) read.uniq = static_cast<uint32_t>(f.value);
  });
  if (!whole || read.cid == 0) return false;
  *fid = read;
  return true;
}

std::string FileAttributes(FileStore *store, FsNamespace *names, const SimFid &fid,
                           const SimFid &primary) {
  std::string attr;
  SimInode inode;
  const bool known = names->Get(fid, &inode);
  WriteVarintField(2, known ? inode.type : 1, &attr);
  if (known) {
    WriteVarintField(3, inode.mode, &attr);
    WriteVarintField(5, inode.uid, &attr);
    WriteVarintField(6, inode.gid, &attr);
  }
  SimFileData data;
  // Size, compression and chunking come from the primary fid, which holds the data; type, mode and
  // owner above come from the fid that was read, and an unknown one is answered as type 1 without
  // mode or owner.
  if (store->Get(primary, &data)) {
    WriteVarintField(7, data.size, &attr);
    WriteVarintField(9, data.compress ? 1 : 0, &attr);
    WriteVarintField(11, data.chunkSize, &attr);
    if (data.compress) WriteVarintField(23, data.compressionType, &attr);
    if (data.wireSecure) WriteVarintField(32, 1, &attr);
    WriteVarintField(40, data.dataInPrimaryFid ? 1 : 0, &attr);
  }
  return attr;
}

}  // namespace

int ReadRequestFid(const FsNamespace &names, std::string_view request, SimFid *fid) {
  bool byFid = false, hasParent = false, hasName = false;
  SimFid parent;
  std::string name;
  const bool whole = WalkFields(request, [&](const WireField &f) {
    if (f.wireType != 2) return;
    if (f.number == 1) byFid = FidField(f.bytes, fid);
    if (f.number == 15) hasParent = FidField(f.bytes, &parent);
    if (f.number == 16) hasName = true, name.assign(f.bytes);
  });
  // The walk may have filled `fid` before it met the broken part, so only a 0 status makes it
  // meaningful.
  if (!whole) return kInvalid;
  if (byFid) return 0;
  if (!hasParent || !hasName) return kInvalid;
  return names.Lookup(parent, name, fid) ? 0 : kNotFound;
}

void AppendReadExtras(FileStore *store, FsNamespace *names, std::string_view request,
                      const SimFid &fid, const SimFid &primary, std::string *reply) {
  bool needAttr = false, needVcd = false;
  WalkFields(request, [&](const WireField &f) {
    if (f.wireType != 0) return;
    if (f.number == 7) needAttr = f.value != 0;
    if (f.number == 20) needVcd = f.value != 0;
  });
  if (needAttr) {
    WriteBytesField(4, FileAttributes(store, names, fid, primary), reply);
    WriteBytesField(11, FidBytes(fid), reply);
  }
  if (needVcd) {
    for (const std::string &attr : store->readScript().vcdAttrs()) {
      WriteBytesField(14, attr, reply);
    }
  }
  uint64_t extra = 0;
  // Unlike the attributes and VCD entries, the extra value needs no flag in the request.
  if (store->readScript().ExtraValue(&extra)) WriteVarintField(15, extra, reply);
}

}  // namespace testcluster
}  // namespace tesk
