// Natives that open a file for Java (by path, by parent fid and name, by
// fid with the caller's sizes) and close it again.
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"

namespace tesk {
namespace jni {
namespace {

void WriteError(JNIEnv *env, jobject result, int error) {
  if (result != nullptr && error != 0) SetJniResultErrorField(env, error, result);
}

// The attributes object of an opened inode, or null with `*err` set
// (12 when no object could be made; the inode is then closed).
jobject Opened(JNIEnv *env, FennClient *client, Inode *inode, int *err) {
  if (inode == nullptr) {
    if (*err == 0) *err = kFileTableFull;
    return nullptr;
  }
  jobject attrs = HandOutInode(env, client, inode);
  if (attrs == nullptr) *err = kNoMemory;
  return attrs;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_open(JNIEnv *env, jobject, jlong handle,
                                                               jstring path, jobject,
                                                               jobject result, jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "Open failed, could not get path name ");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return nullptr;
  }
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  int err = 0;
  std::string trail;
  Inode *inode = nullptr;
  if (text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "Open failed, invalid path, path name length of 0");
    err = kInvalid;
  } else if (ops == nullptr) {
    err = kInvalid;
  } else {
    TraceLongText(false, " -- Enter JNI Open -- %s", text.get());
    err = SetThreadUser(env, client, user);
    if (err == 0) inode = ops->Open(text.get(), &err, true, &trail, nullptr);
    TraceLongText(false, "-- Exit JNI Open -- %s, inode %p, err %d", text.get(),
                  static_cast<void *>(inode), err);
  }
  jobject attrs = nullptr;
  if (err == 0) attrs = Opened(env, client, inode, &err);
  if (err != 0 && result != nullptr) {
    SetJniResultError(env, err < 0 ? -err : err, result, TrailCopy(trail), nullptr);
  }
  return attrs;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_openFid(
    JNIEnv *env, jobject, jlong handle, jstring parentFid, jstring name, jobjectArray ips,
    jintArray ports, jobject result, jobject user) {
  if (result != nullptr) CacheJniResultFieldIds(env, result);
  Utf8 parent(env, parentFid);
  if (parent.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "openFid failed, could not extract parent fid");
    WriteError(env, result, kInvalid);
    return nullptr;
  }
  Utf8 file(env, name);
  if (file.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "openFid failed, could not extract filename");
    WriteError(env, result, kInvalid);
    return nullptr;
  }
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  int err = 0;
  Inode *inode = nullptr;
  JavaServers servers;
  if (parent.size() == 0) {
    TESK_TRACE(JniCommon, Error, "openFid failed, invalid fid, FID name length of 0");
    err = kInvalid;
  } else if (file.size() == 0) {
    TESK_TRACE(JniCommon, Error, "openFid failed, invalid file, file name length of 0");
    err = kInvalid;
  } else if (ops == nullptr) {
    err = kInvalid;
  } else {
    ReadJavaServers(env, ips, ports, &servers);
    TraceLongText(false, " -- Enter JNI openFid -- parent fid = %s, file = %s, numIps = %d",
                  parent.get(), file.get(), servers.count());
    err = SetThreadUser(env, client, user);
    fs::FidMsg fid;
    if (err == 0) err = ParseFidText(parent.get(), &fid);
    if (err == 0) {
      inode = ops->OpenFid(ToPlainFid(fid), file.get(), servers.addresses.data(),
                           servers.ports.data(), servers.count(), &err);
    }
    TraceLongText(false,
                  "-- Exit JNI openFid -- parent fid %s, file %s, numIps %d, inode %p, err %d",
                  parent.get(), file.get(), servers.count(), static_cast<void *>(inode), err);
  }
  jobject attrs = nullptr;
  if (err == 0) attrs = Opened(env, client, inode, &err);
  WriteError(env, result, err);
  return attrs;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_openFidWithParams(
    JNIEnv *env, jobject, jlong handle, jstring fidText, jobjectArray ips, jintArray ports,
    jlong chunkSize, jlong fileSize, jobject result, jobject user) {
  if (result != nullptr) CacheJniResultFieldIds(env, result);
  Utf8 text(env, fidText);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "openFidWithParams failed, could not extract fid");
    WriteError(env, result, kInvalid);
    return nullptr;
  }
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  int err = 0;
  Inode *inode = nullptr;
  if (text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "openFidWithParams failed, invalid fid, FID name length of 0");
    err = kInvalid;
  } else if (ops == nullptr) {
    err = kInvalid;
  } else {
    TESK_TRACE(JniCommon, Debug, " -- Enter JNI openFidWithParams -- fid = %s", text.get());
    err = SetThreadUser(env, client, user);
    fs::FidMsg fid;
    if (err == 0) err = ParseFidText(text.get(), &fid);
    if (err == 0) {
      JavaServers servers;
      ReadJavaServers(env, ips, ports, &servers);
      inode = ops->OpenFidWithParams(ToPlainFid(fid), servers.addresses.data(),
                                     servers.ports.data(), servers.count(),
                                     static_cast<uint64_t>(chunkSize),
                                     static_cast<uint64_t>(fileSize), &err);
    }
    TESK_TRACE(JniCommon, Debug, "-- Exit JNI openFidWithParams -- %s, inode %p, err %lld",
               text.get(), static_cast<void *>(inode), static_cast<long long>(err));
  }
  jobject attrs = nullptr;
  if (err == 0) attrs = Opened(env, client, inode, &err);
  WriteError(env, result, err);
  return attrs;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_closeFile(JNIEnv *, jobject, jlong handle,
                                                                 jlong file, jboolean flush) {
  auto *inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(file));
  DataPath *data = JniDataPathOf(ClientOf(handle));
  // A handle closed before (or never handed out) is not an inode to touch.
  if (data == nullptr || inode == nullptr || !UnregisterJavaInode(inode)) {
    TESK_TRACE(JniCommon, Error, "closeFile: %p is not an open file", static_cast<void *>(inode));
    return kBadFile;
  }
  // The name outlives the inode, which the close gives back to the table.
  const std::string name = inode->CachedAttr().name;
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI closeFile -- %s", name.c_str());
  const int error = data->CloseInode(inode, flush != JNI_FALSE);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI closeFile -- %s", name.c_str());
  if (GTrace *trace = CurrentTrace()) trace->FlushAll(true, true);
  return error;
}

}  // extern "C"
