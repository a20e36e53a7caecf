/*
 * Encodes an inode's attributes as numbered fields for file server replies. The overload taking
 * only a fid loads the inode and passes it to the full encoder, which uses the namespace for the
 * data layout. Some fields are always written, while others depend on the inode's type or on a
 * value being set.
 */
#include "testcluster/programs/sim_attr.h"

#include "testcluster/programs/field_walk.h"
#include "testcluster/programs/fs_names_server.h"
#include "testcluster/programs/wire_reader.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr uint32_t kDir = 2, kVolLink = 4, kTable = 5;

}  // namespace

// The fraction counts units of 100 us, so 5.25 seconds is sec 5 and frac 2500.
std::string SimTimeBytes(uint64_t sec, uint32_t frac) {
  std::string out;
  WriteVarintField(1, sec, &out);
  WriteVarintField(2, frac, &out);
  return out;
}

std::string SimAttrBytes(const FsNamespace &names, const SimFid &fid, const SimInode &inode) {
  std::string out;
  WriteVarintField(2, inode.type, &out);
  WriteVarintField(3, inode.mode, &out);
  WriteVarintField(4, inode.nlink, &out);
  WriteVarintField(5, inode.uid, &out);
  WriteVarintField(6, inode.gid, &out);
  WriteVarintField(7, inode.size, &out);
  WriteLayout(names, fid, &out);
  FsNamespace::DataLayout layout;
  // The inode's own chunk size is sent only when the namespace has no layout for this fid.
  if (inode.chunkSize != 0 && !names.Layout(fid, &layout)) {
    WriteVarintField(11, inode.chunkSize, &out);
  }
  // Field 9 is written either way, as 1 or 0, but the compression type follows only when
  // compression is on.
  WriteVarintField(9, inode.compress ? 1 : 0, &out);
  if (inode.compress) WriteVarintField(23, inode.compressionType, &out);
  if (inode.diskFlush) WriteVarintField(42, 1, &out);
  if (inode.carriedFlag) WriteVarintField(33, 1, &out);
  WriteBytesField(13, SimTimeBytes(inode.atimeSec, inode.atimeFrac), &out);
  WriteBytesField(14, SimTimeBytes(inode.mtimeSec, inode.mtimeFrac), &out);
  WriteBytesField(15, SimTimeBytes(inode.ctimeSec, inode.ctimeFrac), &out);
  WriteVarintField(19, inode.replication, &out);
  if (inode.subtype != 0) WriteVarintField(27, inode.subtype, &out);
  if (inode.wireSecure) WriteVarintField(32, 1, &out);
  WriteVarintField(46, inode.compositePolicyId, &out);  // 0: no security policies
  if (inode.keyType != 0) WriteVarintField(16, static_cast<uint32_t>(inode.keyType), &out);
  // A root is recognised by a parent with cid 0 or by being its own parent; such a directory is
  // sent without field 18.
  const bool rootDir = inode.parent.cid == 0 || inode.parent == fid;
  if ((inode.type == kTable && inode.subtype > 1) || (inode.type == kDir && !rootDir)) {
    // The parts of a table (an index, say) name the table they belong to,
    // directories other than a root the directory holding them.
    std::string parent;
    WriteVarintField(1, inode.parent.cid, &parent);
    WriteVarintField(2, inode.parent.cinum, &parent);
    WriteVarintField(3, inode.parent.uniq, &parent);
    WriteBytesField(18, parent, &out);
  }
  if (inode.type == kVolLink) {
    WriteBytesField(17, inode.target, &out);
    std::string volLink;
    WriteVarintField(3, 0, &volLink);
    WriteBytesField(22, volLink, &out);
  }
  return out;
}

// An unknown fid gives empty bytes rather than the encoding of a default inode, so callers can
// tell the two apart.
std::string SimAttrBytes(const FsNamespace &names, const SimFid &fid) {
  SimInode inode;
  if (!names.Get(fid, &inode)) return std::string();
  return SimAttrBytes(names, fid, inode);
}

}  // namespace testcluster
}  // namespace tesk
