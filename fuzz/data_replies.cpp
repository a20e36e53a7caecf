// Replies of writes, syncs, hole punches and modification-time updates as a
// file server may send them: the first byte names the reply, the next
// eight the size the client has cached, the rest is the serialised reply.
// Their attributes go into a cached inode, whose size may only grow.
#include <cstdint>
#include <string>

#include "fileserver.pb.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode_table.h"
#include "fuzz_input.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

// The attribute message of the reply the input holds, or null.
const tesk::fs::AttrMsg *ReplyAttr(uint8_t which, const std::string &bytes,
                                   tesk::fs::WriteFileResponse *write,
                                   tesk::fs::SyncFileAndConfirmResponse *sync,
                                   tesk::fs::PunchHoleResponse *punch,
                                   tesk::fs::SetattrResponse *setattr) {
  switch (which % 4) {
    case 0:
      return write->ParseFromString(bytes) && write->has_postopattr() ? &write->postopattr()
                                                                       : nullptr;
    case 1:
      return sync->ParseFromString(bytes) && sync->has_postopattr() ? &sync->postopattr()
                                                                     : nullptr;
    case 2:
      return punch->ParseFromString(bytes) && punch->has_attr() ? &punch->attr() : nullptr;
    default:
      return setattr->ParseFromString(bytes) && setattr->has_attr() ? &setattr->attr() : nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tesk;
  fuzz::FuzzInput in(data, size);
  const uint8_t which = in.Byte();
  uint64_t cached = 0;
  for (int i = 0; i < 4; ++i) cached = cached << 16 | in.Uint16();
  const std::string bytes = in.Rest();
  fs::WriteFileResponse write;
  fs::SyncFileAndConfirmResponse sync;
  fs::PunchHoleResponse punch;
  fs::SetattrResponse setattr;
  const fs::AttrMsg *attr = ReplyAttr(which, bytes, &write, &sync, &punch, &setattr);
  if (attr == nullptr) return 0;
  FileAttr converted;
  AttrMsgToFileAttr(*attr, &converted);
  InodeTable table;
  const PlainFid fid{2049, 17, 3};
  FileAttr start;
  start.fileSize = cached;
  Inode *inode = table.CreateOrUpdate(fid, &start, nullptr, true, true, true, nullptr, false);
  Check(inode != nullptr);
  table.TakeReplyAttr(fid, *attr);
  const uint64_t after = inode->CachedAttr().fileSize;
  Check(after >= cached);
  Check(!attr->has_filesize() || after >= attr->filesize());
  table.Release(inode);
  table.Destroy();
  return 0;
}
