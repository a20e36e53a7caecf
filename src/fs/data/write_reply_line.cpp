/*
 * Writes one trace line per write reply, filled from the buffer's inode, chunk fid, offset and
 * request count. A zero result takes the short form without an error field and returns early; any
 * other result shares one longer text and differs only in trace level. The buffer is only read.
 */
#include "fs/data/write_reply_line.h"

#include "fs/data/data_path.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

constexpr int kNotFound = kSymlinkLoop;

// Gives 64-bit values the exact type %llu expects, since uint64_t is unsigned long on some
// platforms.
unsigned long long U(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

void LogWriteReply(const FennClntWriteBuffer &buffer, const char *peer, int result, bool rdma) {
  const fs::FidMsg &fid = buffer.fid;
  const PlainFid &primary = buffer.inode_->primaryFid();
  if (result == 0) {
    TESK_TRACE(Client, Debug,
               "<DoWriteRPC: write resp for file %s, node %s, fid %llu.%llu.%llu, primary fid "
               "%llu.%llu.%llu, off %lld, count %lld, rdma %d",
               buffer.inode_->Name().c_str(), peer, U(fid.cid()), U(fid.cinum()), U(fid.uniq()),
               U(primary.cid),
               U(primary.cinum), U(primary.uniq), static_cast<long long>(buffer.chunkOffset),
               static_cast<long long>(buffer.request.count()), rdma ? 1 : 0);
    return;
  }
  // Used by both branches below, so a field added or moved here needs the same change in both
  // argument lists.
  const char *text =
      "<DoWriteRPC: write resp for file %s, node %s, fid %llu.%llu.%llu, primary fid "
      "%llu.%llu.%llu, off %lld, count %lld, rdma %d error %d";
  if (result == kNotFound || result == kTieredFileMoved) {
    TESK_TRACE(Client, Debug, text, buffer.inode_->Name().c_str(), peer, U(fid.cid()),
               U(fid.cinum()), U(fid.uniq()), U(primary.cid), U(primary.cinum), U(primary.uniq),
               static_cast<long long>(buffer.chunkOffset),
               static_cast<long long>(buffer.request.count()), rdma ? 1 : 0, result);
  } else {
    TESK_TRACE(Client, Error, text, buffer.inode_->Name().c_str(), peer, U(fid.cid()),
               U(fid.cinum()), U(fid.uniq()), U(primary.cid), U(primary.cinum), U(primary.uniq),
               static_cast<long long>(buffer.chunkOffset),
               static_cast<long long>(buffer.request.count()), rdma ? 1 : 0, result);
  }
}

}  // namespace tesk
