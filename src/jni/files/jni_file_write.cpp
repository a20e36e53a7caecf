// writeRPC (the valid bytes of Java pages through the buffered write
// path, runs of whole pages merged into writes of at most 16 pages) and
// truncate (a regular file cut down to a size).
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_page_batch.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

constexpr int kMaxWritePieces = 16;

#define FID_ARGS(f)                                                                      \
  static_cast<unsigned long long>((f).cid), static_cast<unsigned long long>((f).cinum), \
      static_cast<unsigned long long>((f).uniq)

int Truncate(NamespaceClient *ops, const char *path, uint64_t size, std::string *trail,
             PlainFid *fid) {
  FileAttr attr;
  int error = ops->Lookupfid(path, fid, &attr, true, nullptr, trail);
  if (error != 0) {
    TraceLongText(true, "truncate: File %s, LookupFid rpc error = %d", path, error);
    return error;
  }
  if (attr.type != 1) {
    TESK_TRACE(JniCommon, Error, "Truncate failed on %llu.%llu.%llu, not a regular file",
               FID_ARGS(*fid));
    return attr.type == 2 ? kIsDirectory : kNoDeviceOrAddress;
  }
  if (attr.fileSize < size) {
    TESK_TRACE(JniCommon, Error,
               "Truncate to size %lu for %llu.%llu.%llu failed, new size greater than current "
               "size %lu",
               static_cast<unsigned long>(size), FID_ARGS(*fid),
               static_cast<unsigned long>(attr.fileSize));
    return 1;
  }
  const uint32_t refs = [&] {
    Inode *open = ops->inodes().GetInode(*fid);
    return open != nullptr ? ops->inodes().StateOf(open).ref : 0u;
  }();
  if (refs > 0) {
    TESK_TRACE(JniCommon, Error,
               "Truncate failed on open file %llu.%llu.%llu, resource busy, refcount %d",
               FID_ARGS(*fid), static_cast<int>(refs));
    return kBusy;
  }
  SetattrChange change;
  change.size = size;
  FileAttr after;
  error = ops->Setattr(*fid, change, true, &after, true);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "Truncate to size %lu failed for %llu.%llu.%llu with error %d",
               static_cast<unsigned long>(size), FID_ARGS(*fid), error);
  }
  return error;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_writeRPC(JNIEnv *env, jobject,
                                                                jlong handle, jlong file,
                                                                jobjectArray pages,
                                                                jlong flushUpTo, jboolean flush,
                                                                jobject user) {
  auto *client = reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle));
  Inode *inode = nullptr;
  const int usable = UsableJavaInode(client, file, &inode);
  if (usable != 0) {
    // A handle not held (9) may name an inode already gone: its fid is
    // not read.
    const PlainFid fid = usable != 9 ? inode->primaryFid() : PlainFid{};
    TESK_TRACE(JniCommon, Debug, "JNI writeRPC, Invalid inode: %llu.%llu.%llu",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq));
    return -kInvalid;
  }
  if (pages == nullptr) return -kInvalid;
  const jsize count = env->GetArrayLength(pages);
  if (count <= 0) return -kInvalid;
  const std::string path = inode->CachedAttr().name;
  TraceLongText(false, " -- Enter JNI writeRPC -- %s", path.c_str());
  const int userError = SetThreadUser(env, client, user);
  if (userError != 0) return userError;
  PageBatches batches(env, pages, count);
  PageBatch batch;
  int error = batches.Next(kMaxWritePieces, &batch);
  // A null first page leaves nothing to write: refused like no pages.
  if (error == 0 && batch.pieces == 0) error = kInvalid;
  while (error == 0 && batch.pieces > 0) {
    const int64_t written = JniWriteBuffered(client, inode, batch.offset, batch.length,
                                             batch.pieces, batch.iov.data(), 0, 0, false);
    if (written < 0) {
      TraceLongText(false, " -- Exit JNI writeRPC -- %s", path.c_str());
      return static_cast<jint>(written);
    }
    error = batches.Next(kMaxWritePieces, &batch);
  }
  if (error != 0) return -error;
  TraceLongText(false, " -- Exit JNI writeRPC -- %s", path.c_str());
  DataPath *data = JniDataPathOf(client);
  if (flush != JNI_FALSE) {
    const uint64_t upTo = static_cast<uint64_t>(flushUpTo);
    data->FlushBuffers(inode, flushUpTo != 0 ? &upTo : nullptr, true);
  }
  return data->WriteError(inode);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_truncate(JNIEnv *env, jobject,
                                                                jlong handle, jstring path,
                                                                jlong size, jobject result) {
  Utf8 text(env, path);
  NamespaceClient *ops =
      JniNamespaceOf(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle)));
  if (text.get() == nullptr || text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "Truncate failed, could not get path name");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return kInvalid;
  }
  TraceLongText(false, " -- Enter JNI Truncate -- %s ", text.get());
  std::string trail;
  PlainFid fid;
  const int error = Truncate(ops, text.get(), static_cast<uint64_t>(size), &trail, &fid);
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  TraceLongText(false, " -- Exit JNI Truncate -- %s %u.%u.%u", text.get(), fid.cid, fid.cinum,
                fid.uniq);
  return error;
}

}  // extern "C"
