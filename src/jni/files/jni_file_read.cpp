// readRPC: file bytes into the direct buffers of Java pages, runs of
// contiguous pages merged into reads of at most 64 pages.
#include "com_tesk_fs_jni_TeskClient.h"

#include <sys/uio.h>

#include <climits>
#include <string>
#include <vector>

#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_page_batch.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

constexpr jint kReadFailed = INT_MAX;
constexpr int kMaxReadPieces = 64;

// What one readRPC call carries from batch to batch.
class PageReader {
 public:
  PageReader(JNIEnv *env, DataPath *data, jobjectArray pages, jsize count)
      : data_(data), batches_(env, pages, count) {}
  ~PageReader() {
    if (opened_ != nullptr) data_->CloseInode(opened_, false);
  }

  // Reads every batch: 0 with the total and the end-of-file flag, or the
  // error of the batch that failed.
  int Run(Inode *inode, uint64_t readTill, const fs::FidMsg *parent, const char *name,
          int64_t *total, bool *eof) {
    inode_ = inode;
    PageBatch batch;
    int error = batches_.Next(kMaxReadPieces, &batch);
    while (error == 0 && batch.pieces > 0) {
      if (inode_ != nullptr && batch.length > 0) {
        const uint64_t last = batch.offset + batch.length - 1;
        data_->FlushBuffers(inode_, &last, true);
      }
      bool batchEof = false;
      Inode *openedNow = nullptr;
      uint64_t localBytes = 0;
      const int64_t got = data_->ReadRPCWithRetry(
          inode_, batch.offset, batch.length, readTill, batch.pieces, batch.iov.data(), &batchEof,
          nullptr, &localBytes, inode_ == nullptr ? parent : nullptr,
          inode_ == nullptr ? name : nullptr, 0, inode_ == nullptr ? &openedNow : nullptr,
          nullptr, nullptr, false, 0);
      if (openedNow != nullptr) opened_ = inode_ = openedNow;
      TESK_TRACE(JniCommon, Debug, "1:RPC: off %lld, pages %lld, byteRead %lld, eof %lld",
                 static_cast<long long>(batch.offset), static_cast<long long>(batch.pieces),
                 static_cast<long long>(got), static_cast<long long>(batchEof));
      lastOffset_ = batch.offset;
      if (got < 0) return static_cast<int>(-got);
      *total += got;
      if (batchEof || got < static_cast<int64_t>(batch.length)) {
        *eof = true;
        return 0;
      }
      error = batches_.Next(kMaxReadPieces, &batch);
    }
    return error;
  }

  Inode *inode() const { return inode_; }
  // The inode this call opened, now the caller's to hand out.
  Inode *TakeOpened() {
    Inode *inode = opened_;
    opened_ = nullptr;
    return inode;
  }
  uint64_t lastOffset() const { return lastOffset_; }

 private:
  DataPath *data_;
  PageBatches batches_;
  Inode *inode_ = nullptr;
  Inode *opened_ = nullptr;  // opened by this call, closed unless handed out
  uint64_t lastOffset_ = 0;
};

// The chunk hint after the read: the chunk number of the last read (a
// file without chunk size is one chunk) and that chunk's fid as the data
// path's map knows it.
void RefreshChunkHint(JNIEnv *env, DataPath *data, Inode *inode, uint64_t offset, jobject hint) {
  JavaFid fid;
  JniReadFidObject(env, hint, &fid);
  const uint64_t chunkSize = inode->CachedAttr().chunkSize;
  const uint64_t chunk = chunkSize != 0 ? offset / chunkSize : 0;
  fid.offset = static_cast<int64_t>(chunk);
  fs::FidMsg chunkFid;
  if (data->GetChunkFidForOffset(inode, chunk, &chunkFid) == 0 && chunkFid.cid() != 0) {
    fid.cid = chunkFid.cid();
    fid.cinum = chunkFid.cinum();
    fid.uniq = chunkFid.uniq();
  }
  JniWriteFidObject(env, hint, fid);
}

// A failed read is answered by its value alone: nothing goes back to Java.
jint Failed(int error, const char *path) {
  TraceLongText(false, " -- Exit JNI readRPC -- %s err = %d", path, error);
  return kReadFailed;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_readRPC(
    JNIEnv *env, jobject, jlong handle, jlong file, jobjectArray pages, jlong readTill,
    jobject chunkHint, jstring parentFid, jobjectArray ips, jintArray ports, jstring name,
    jobject result, jobject attrs, jobject user) {
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  DataPath *data = JniDataPathOf(client);
  Inode *inode = nullptr;
  std::string path = "for openFid2";
  if (file != 0) {
    const int usable = UsableJavaInode(client, file, &inode);
    if (usable != 0) {
      TraceLongText(false, " -- Exit JNI readRPC -- %p, Invalid inode", static_cast<void *>(inode));
      return Failed(usable, "invalid inode");
    }
    path = inode->CachedAttr().name;
  }
  if (data == nullptr) return Failed(kInvalid, path.c_str());
  TraceLongText(false, " -- Enter JNI readRPC -- %s ", path.c_str());
  const jsize count = pages != nullptr ? env->GetArrayLength(pages) : 0;
  if (count <= 0) {
    TraceLongText(false, " -- Exit JNI readRPC -- %s numPages <= 0", path.c_str());
    return 0;
  }
  jobject first = env->GetObjectArrayElement(pages, 0);
  if (first == nullptr) {
    ClearPendingException(env);
    TraceLongText(false, " -- Exit JNI readRPC -- %s NULL page", path.c_str());
    return 0;
  }
  env->DeleteLocalRef(first);
  const int userError = SetThreadUser(env, client, user);
  if (userError != 0) return Failed(userError, path.c_str());
  fs::FidMsg parent;
  Utf8 parentText(env, parentFid);
  if (parentFid != nullptr &&
      (parentText.get() == nullptr || ParseFidText(parentText.get(), &parent) != 0)) {
    TraceLongText(false, " -- Exit JNI readRPC -- Invalid pfid %s",
                  parentText.get() != nullptr ? parentText.get() : "for openFid2");
    return Failed(kInvalid, path.c_str());
  }
  Utf8 fileName(env, name);
  if (inode == nullptr && (parent.cid() == 0 || fileName.get() == nullptr)) {
    return Failed(kInvalid, path.c_str());
  }
  if (parent.cid() != 0 && ips != nullptr && ports != nullptr) {
    JavaServers servers;
    ReadJavaServers(env, ips, ports, &servers);
    if (NamespaceClient *ops = JniNamespaceOf(client)) {
      ops->AddEntriesForCid(parent.cid(), servers.addresses.data(), servers.ports.data(),
                            servers.count(), "readRPC for OpenFid2");
    }
  }
  PageReader reader(env, data, pages, count);
  int64_t total = 0;
  bool eof = false;
  const int error = reader.Run(inode, static_cast<uint64_t>(readTill), &parent, fileName.get(),
                               &total, &eof);
  if (error != 0) {
    TraceLongText(false, " -- Exit JNI readRPC -- %s read %lld before err = %d", path.c_str(),
                  static_cast<long long>(total), error);
    return Failed(error, path.c_str());
  }
  if (chunkHint != nullptr && reader.inode() != nullptr) {
    RefreshChunkHint(env, data, reader.inode(), reader.lastOffset(), chunkHint);
  }
  // An inode this call opened reaches Java through the result object or
  // the attributes object; with neither it is closed again.
  if (Inode *opened = reader.TakeOpened()) {
    if (result != nullptr || attrs != nullptr) {
      RegisterJavaInode(opened);
    } else {
      data->CloseInode(opened, false);
    }
  }
  Inode *now = reader.inode();
  if (result != nullptr) {
    CacheJniFilePtrFieldId(env, result);
    if (jfieldID field = JniResultFilePtrField()) {
      env->SetLongField(result, field, static_cast<jlong>(reinterpret_cast<uintptr_t>(now)));
    }
  }
  if (attrs != nullptr && now != nullptr) GetInodeAttrFieldIDs(env, attrs, now);
  TraceLongText(false, " -- Exit JNI readRPC -- %s ", path.c_str());
  const int64_t clamped = total > INT_MAX - 1 ? INT_MAX - 1 : total;
  return static_cast<jint>(eof ? -clamped - 1 : clamped);
}

}  // extern "C"
