// The one task that asks no gateway: whether each chunk of a file still
// holds data on the file servers. Its texts always go to standard output.
#include <cstdio>
#include <string>

#include "fs/client/cid_cache_locations.h"
#include "fs/data/data_path.h"
#include "hdfs/hdfs_handles.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "tier/tasks/tier_queries.h"
#include "tier/tasks/tier_tasks.h"

namespace tesk {

namespace {

// The first 65536 bytes of a larger file are stepped over as a piece of their own, apart from the
// rest of its first chunkSize span.
constexpr uint64_t kFirstChunkBytes = 65536;

// Hands the outcome back so that a caller can print, fill the buffer and return in one statement.
// A null or zero-sized buffer still gets the text printed.
int32_t Say(char *message, size_t size, const std::string &text, int32_t outcome) {
  printf("%s\n", text.c_str());
  if (message != nullptr && size > 0) snprintf(message, size, "%s", text.c_str());
  return outcome;
}

}  // namespace

// Opens the file, then steps through it by offset: GetFidMap names the chunk at that offset and
// CompletelyOffloaded tells whether it still has data on the file servers. One chunk with local
// data makes the whole file HAS_LOCAL_DATA.
int32_t TierStatus(FennClient *client, const char *path, bool console, char *message,
                   size_t messageSize) {
  fs::CredentialsMsg creds;
  if (const int error = client->AddCredentials(&creds, nullptr, nullptr, nullptr)) {
    TESK_TRACE(Client, Error, "TierStatus, AddCredentials failed with err: %d", error);
    return OP_FAIL;
  }
  HdfsClient *parts = HdfsClientOf(client);
  // Preset so that the failure text has a code to name when there is no HdfsClient and Open never
  // runs.
  int error = kInvalid;
  Inode *inode = parts != nullptr ? parts->Ops().Open(path, &error, false, nullptr, nullptr)
                                  : nullptr;
  if (inode == nullptr) {
    return Say(message, messageSize, std::string("TierStatus failed, ") + ErrnoToString(error),
               OP_FAIL);
  }
  DataPath &data = parts->Data();
  // Declared after the null check, so each return from here on closes an inode that was really
  // opened.
  struct Closer {
    DataPath &data;
    Inode *inode;
    ~Closer() { data.CloseInode(inode, false); }
  } closer{data, inode};
  const FileAttr attr = inode->CachedAttr();
  if (attr.type != fs::FTRegular) {
    return Say(message, messageSize, "Tiered status can be determined only for regular files.",
               INVALID_FILE);
  }
  // An empty file has no chunk to ask about; without this return it would skip the loop and be
  // called a file without local data.
  if (attr.fileSize == 0) return Say(message, messageSize, "File empty.", FILE_EMPTY);
  const int64_t chunks = inode->NumChunks(0, attr.fileSize, true);
  bool mirror = false;
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  if (locations == nullptr ||
      locations->cache().IsMirror(inode->primaryFid().cid, &mirror) != 0) {
    return Say(message, messageSize, "Unable to get volume properties", OP_FAIL);
  }
  if (console) printf("\tFID\tHas Local Data\n");
  bool local = false;
  uint64_t offset = 0;
  uint64_t remaining = attr.fileSize;
  for (int64_t chunk = 0; chunk < chunks && remaining > 0; ++chunk) {
    uint64_t piece = remaining;
    // With chunkSize 268435456 and a file of 300000000 bytes, the pieces are 65536, then 268369920
    // up to the chunk boundary, then a whole 268435456 that the cut trims to the last 31564544. A
    // file of up to 65536 bytes, or a chunkSize of 0, is taken in one step.
    if (attr.chunkSize != 0 && attr.fileSize > kFirstChunkBytes) {
      piece = offset > kFirstChunkBytes - 1 ? attr.chunkSize - offset % attr.chunkSize
                                            : kFirstChunkBytes - offset;
    }
    const uint64_t cut = piece < remaining ? piece : remaining;
    TESK_TRACE(Client, Debug,
               "TierStatus: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, toWrite "
               "%llu, chunkSize %llu, chunkRemaining %llu\n",
               path, static_cast<long long>(chunk), static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(cut),
               static_cast<unsigned long long>(remaining),
               static_cast<unsigned long long>(attr.chunkSize),
               static_cast<unsigned long long>(piece));
    fs::FidMsg fid;
    if (data.GetFidMap(inode, offset, nullptr, nullptr, nullptr, nullptr, false, &fid) != 0) {
      TESK_TRACE(Client, Error, "TierStatus failed for file %s, could not get fidmap", path);
      char text[512];
      snprintf(text, sizeof text, "TierStatus failed for file %s", path);
      return Say(message, messageSize, text, OP_FAIL);
    }
    // A zero cid names no container to ask, so the chunk is passed over and does not count as
    // local data.
    if (fid.cid() == 0) {
      TESK_TRACE(Client, Debug, "TierStatus: skipping FID for offset %d, fid : %llu.%llu.%llu",
                 int(offset), static_cast<unsigned long long>(fid.cid()),
                 static_cast<unsigned long long>(fid.cinum()),
                 static_cast<unsigned long long>(fid.uniq()));
    } else {
      bool done = false, tiered = false;
      if (const int e = CompletelyOffloaded(&data, fid, &done, &tiered, mirror, &creds, 1)) {
        char text[64];
        snprintf(text, sizeof text, "Error determining status (%d)", e);
        return Say(message, messageSize, text, OP_FAIL);
      }
      if (!tiered)
        return Say(message, messageSize, "File is not on a tiered volume.", FILE_NOT_TIERED);
      // Without the console one local chunk settles the answer. With it the loop goes on, so that
      // the table gets a row for each chunk asked about, and `local` keeps the result for the end.
      if (!console && !done)
        return Say(message, messageSize, "File has local data.", HAS_LOCAL_DATA);
      if (console) {
        printf("%d.%d.%d\t\t%s\n", int(fid.cid()), int(fid.cinum()), int(fid.uniq()),
               done ? "No" : "Yes");
      }
      if (!done) local = true;
    }
    // Skipped chunks advance too, otherwise the next lookup would hit the same offset again.
    offset += cut;
    remaining -= cut;
  }
  return local ? Say(message, messageSize, "File has local data.", HAS_LOCAL_DATA)
               : Say(message, messageSize, "File does not have local data.", NO_LOCAL_DATA);
}

}  // namespace tesk
