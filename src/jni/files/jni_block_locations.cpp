// getBlockInfo: where the data of a byte range of a file lives, one
// JNIBlockLocation per chunk of the range (servers of the chunk's
// container, its master, the part of the range it covers, its fid and,
// on request, its block count). Runs as the thread's current user.
#include "com_tesk_fs_jni_TeskClient.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "hdfs/block_hosts.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

constexpr int32_t kRegularFile = 1;
using ull = unsigned long long;

// The servers of one chunk's container and its master as "host:port".
struct Location {
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  std::string master;
  fs::FidMsg fid;

  // Asks for the servers of the fid that holds `offset`. The master text is built whatever the
  // status is, so callers must look at the status before they use it; a host and port longer than
  // 254 characters are cut by snprintf, not written past the buffer.
  int Fetch(DataPath *data, Inode *inode, uint64_t offset, bool primary) {
    std::string masterHost;
    uint16_t masterPort = 0;
    const int error =
        data->GetFidMap(inode, offset, &hosts, &ports, &masterHost, &masterPort, primary, &fid);
    char text[255];
    std::snprintf(text, sizeof text, "%s:%d", masterHost.c_str(), masterPort);
    master = text;
    return error;
  }
  // Without servers or with container 0 there is nothing to show for the chunk, and Walk describes
  // it with the primary's location instead.
  bool Known() const { return !hosts.empty() && fid.cid() != 0; }
};

// The char pointers borrow from `at`, so it must outlive the call. `fid` is passed apart from `at`
// because a chunk without a location of its own is shown with the primary's servers but keeps its
// own fid.
jobject MakeElement(JNIEnv *env, const Location &at, uint64_t offset, uint64_t length,
                    const fs::FidMsg &fid, uint64_t blockCount) {
  std::vector<char *> hosts;
  std::vector<uint32_t> ports(at.ports.begin(), at.ports.end());
  for (const std::string &host : at.hosts) hosts.push_back(const_cast<char *>(host.c_str()));
  // The shorter list sets the count, so 3 hosts with 2 ports give 2 servers and neither array is
  // read past its end.
  const int count = static_cast<int>(std::min(hosts.size(), ports.size()));
  return createJNIBlockLocation(env, hosts.data(), ports.data(), count, at.master.c_str(), offset,
                                length, fid.cid(), fid.cinum(), fid.uniq(), blockCount, false);
}

struct WalkRequest {
  uint64_t offset, length;
  bool usePrimary, withBlockCounts, includeEmptyPrimary;
};

// The walk over an open file. Null with `*error` 0 when the range holds
// nothing to describe; null with the error when a chunk lookup fails or
// the array cannot be made.
jobjectArray Walk(JNIEnv *env, FennClient *client, Inode *inode, WalkRequest request,
                  int *error) {
  DataPath *data = JniDataPathOf(client);
  NamespaceClient *ops = JniNamespaceOf(client);
  const FileAttr attr = inode->CachedAttr();
  const uint64_t chunk = attr.chunkSize;
  const bool inPrimary = attr.dataInPrimaryFid;
  // When the data starts in the primary fid and a chunk is no larger than that fid's share, the
  // range is walked with the primary even if the caller did not ask for it.
  if (chunk <= kPrimaryFidBytes && inPrimary) request.usePrimary = true;
  // Anything but a regular file keeps size 0 and a single chunk, so the loop below makes one pass
  // for it.
  uint64_t size = 0;
  int64_t chunks = 1;
  if (attr.type == kRegularFile) {
    size = inode->fileSize();
    // With size 100, offset 99 is walked and offset 100 is not. An empty file passes only with
    // usePrimary and offset 0. These returns leave `*error` as it came in.
    if ((size == 0 && !request.usePrimary) || request.offset > size ||
        (request.offset == size && size > 0)) {
      return nullptr;
    }
    chunks = inode->NumChunks(request.offset, request.length, request.usePrimary);
    if (chunks <= 0) return nullptr;
  }
  Location primary;
  // Looked up before any chunk because it is the fallback for chunks without a location; if it
  // fails the walk ends with no array.
  if ((*error = primary.Fetch(data, inode, 0, true)) != 0) {
    TESK_TRACE(JniCommon, Error, "getBlockInfo failed for file %s, could not get primary's fidmap",
               attr.name);
    return nullptr;
  }
  TESK_TRACE(JniCommon, Debug, "getBlockInfo: %s, numChunks %llu, fsize %llu", attr.name,
             static_cast<ull>(chunks), static_cast<ull>(size));
  // An empty primary fid is counted among the chunks but gets no element unless asked for: 4
  // chunks with inPrimary and includeEmptyPrimary both false make 3 slots, while the loop still
  // takes 4 steps.
  const int64_t slots = chunks - (!request.includeEmptyPrimary && !inPrimary ? 1 : 0);
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(std::max<int64_t>(slots, 0)),
                          JniGlobalClass(GlobalClass::kBlockLocation), nullptr);
  if (array == nullptr) {
    // NewObjectArray leaves an exception pending when it fails. It is cleared because the failure
    // goes back as kNoMemory, and few JNI calls are allowed while one is pending.
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error,
               "getBlockInfo failed for file %s, numBlocks %llu, filesize %llucould not "
               "create JNIBlockLocation object array",
               attr.name, static_cast<ull>(chunks), static_cast<ull>(size));
    *error = kNoMemory;
    return nullptr;
  }
  uint64_t offset = request.offset, remaining = request.length;
  int64_t stored = 0;
  for (int64_t index = 0; index < chunks; ++index) {
    const BlockStep step =
        NextBlockStep(chunk, inPrimary, size, request.usePrimary, offset, remaining);
    // The last step is cut to what is left of the range: extent 65536 with 1000 bytes remaining
    // gives 1000.
    const uint64_t length = std::min(step.extent, remaining);
    TESK_TRACE(JniCommon, Debug,
               "getBlockInfo: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, "
               "toWrite %llu, chunkSize %llu, chunkRemaining %llu",
               attr.name, static_cast<long long>(index), static_cast<ull>(offset),
               static_cast<ull>(step.lookup), static_cast<ull>(step.extent),
               static_cast<ull>(length), static_cast<ull>(chunk), static_cast<ull>(remaining));
    const bool isPrimary = index == 0 && offset < kPrimaryFidBytes;
    Location at;
    if ((*error = at.Fetch(data, inode, step.lookup, isPrimary)) != 0) {
      TESK_TRACE(JniCommon, Error, "getBlockInfo failed for file %s, could not get fidmap",
                 attr.name);
      // Elements already stored go with the array: the caller gets the error, not a partial
      // answer.
      env->DeleteLocalRef(array);
      return nullptr;
    }
    // The jump also passes over the advance at the end of the loop, which is needed: an empty
    // primary covers no bytes, so the next step begins at the same offset with the same remainder.
    if (isPrimary && !inPrimary && !request.includeEmptyPrimary) continue;
    uint64_t blockCount = 0;
    const Location *where = &primary;
    if (at.Known()) {
      TESK_TRACE(JniCommon, Debug,
                 "getBlockInfo: File %s, Location %s:%lld for chunk %lld, offset %llu", attr.name,
                 at.hosts.front().c_str(),
                 static_cast<long long>(at.ports.empty() ? 0 : at.ports.front()),
                 static_cast<long long>(index), static_cast<ull>(step.lookup));
      where = &at;
      if (!request.withBlockCounts) {
        blockCount = 0;
      } else if (step.lookup < kPrimaryFidBytes && inPrimary) {
        // These bytes lie in the primary fid, whose attributes the inode already has, so no
        // Getattr is needed.
        blockCount = attr.nblocks;
      } else {
        FileAttr chunkAttr;
        *error = ops->Getattr(ToPlainFid(at.fid), &chunkAttr);
        if (*error == 0) {
          blockCount = chunkAttr.nblocks;
        } else {
          // A failed Getattr does not stop the walk; the element is still made, with a count of 0.
          TESK_TRACE(JniCommon, Error,
                     "getBlockInfo: failed for file %s, Error %s( %d), Could not get "
                     "attributes for fid at offset%llu",
                     attr.name, ApiCommonErrorString(*error), *error,
                     static_cast<ull>(step.lookup));
        }
      }
    } else {
      TESK_TRACE(JniCommon, Debug,
                 "getBlockInfo: File %s, NO LOCATION for chunk %lld, offset %llu, setting to "
                 "pfid's",
                 attr.name, static_cast<long long>(index), static_cast<ull>(step.lookup));
    }
    // A walk that starts past the first 64 KiB of a file without data in
    // its primary fid makes one element more than the array holds: the
    // elements stop when the array is full.
    if (stored < slots) {
      jobject element = MakeElement(env, *where, offset, length, at.fid, blockCount);
      if (element != nullptr) {
        env->SetObjectArrayElement(array, static_cast<jsize>(stored), element);
        // The array holds its own reference. Dropping the local one here keeps a file with many
        // chunks from filling the thread's local reference table.
        env->DeleteLocalRef(element);
      }
      // Counts on even when no element was made: that slot stays null and later chunks keep their
      // places.
      ++stored;
    }
    // An empty primary that was asked for got an element above, but the first data chunk must
    // still start at the same offset.
    if (!(isPrimary && !inPrimary)) {
      remaining -= length;
      offset += length;
    }
  }
  return array;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_getBlockInfo(
    JNIEnv *env, jobject, jlong handle, jstring path, jlong offset, jlong length,
    jboolean usePrimary, jboolean withBlockCounts, jboolean includeEmptyPrimary, jobject result) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "getBlockInfo failed, could not get name for path");
    return nullptr;
  }
  TraceLongText(false, "-- Enter JNI getBlockInfo --  %s, start %lld, len %lld, usePri %lld",
                text.get(), static_cast<long long>(offset), static_cast<long long>(length),
                static_cast<long long>(usePrimary));
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  NamespaceClient *ops = JniNamespaceOf(client);
  DataPath *data = JniDataPathOf(client);
  std::string trail;
  int error = 0;
  Inode *inode = nullptr;
  jobjectArray array = nullptr;
  if (text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "readdirplus failed, invalid path, path name length of 0");
    error = kInvalid;
  } else if (ops == nullptr || data == nullptr || offset < 0 || length < 0) {
    TESK_TRACE(JniCommon, Error, "getBlockInfo failed, invalid client or range");
    // A -1 turned into uint64_t would be a huge offset, so negative values must be refused before
    // Walk gets them.
    error = kInvalid;
  } else if ((inode = ops->Open(text.get(), &error, false, &trail, nullptr)) == nullptr) {
    if (error == 0 || error == kSymlinkLoop || error == kTieredFileMoved) {
      TESK_TRACE(JniCommon, Debug, "getBlockInfo failed, Could not open file %s", text.get());
    } else {
      TESK_TRACE(JniCommon, Error, "getBlockInfo failed, Could not open file %s", text.get());
    }
    // A file that cannot be opened is a failure the caller hears of,
    // never an empty answer.
  } else {
    array = Walk(env, client, inode,
                 {static_cast<uint64_t>(offset), static_cast<uint64_t>(length),
                  usePrimary != JNI_FALSE, withBlockCounts != JNI_FALSE,
                  includeEmptyPrimary != JNI_FALSE},
                 &error);
  }
  TESK_TRACE(JniCommon, Debug, "-- Exit getBlockInfo --  %s, start %lld, len %lld, usePri %d",
             text.get(), static_cast<long long>(offset), static_cast<long long>(length),
             static_cast<int>(usePrimary));
  // The result object is written only on failure; on success the returned array, or null for a
  // range with nothing in it, is the whole answer.
  if (result != nullptr && error != 0) {
    SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  }
  // The inode was opened here and is not handed to Java, so it is closed after Walk whatever the
  // status. It is non-null only past the branch that rejects a null `data`.
  if (inode != nullptr) data->CloseInode(inode, true);
  return array;
}

}  // extern "C"
