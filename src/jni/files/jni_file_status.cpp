// Natives that describe files (status by path, attributes of an open file,
// path of a fid, counts of a tree) and act on open files (advice, flush).
#include "com_tesk_fs_jni_TeskClient.h"

#include <deque>
#include <string>
#include <vector>

#include "admin/container_admin.h"
#include "fs/cache/plain_fid.h"
#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

// The open inode of a Java handle that has not been closed, or null.
Inode *HeldInode(jlong file) {
  auto *inode = reinterpret_cast<Inode *>(static_cast<uintptr_t>(file));
  return inode != nullptr && JavaInodeHeld(inode) ? inode : nullptr;
}

int Getattr(NamespaceClient *ops, const char *path, PlainFid *fid, FileAttr *attr,
            std::string *trail) {
  for (int attempt = 0;; ++attempt) {
    *attr = FileAttr();
    int error = ops->Lookupfid(path, fid, attr, false, nullptr, trail, nullptr, attempt > 0);
    if (error != 0) {
      TESK_TRACE(JniCommon, Debug, "getattr: File %s, LookupFid rpc error = %d", path, error);
      return error;
    }
    if (attr->filled) return 0;
    error = ops->Getattr(*fid, attr);
    if (error == 0) return 0;
    if (attempt > 0 || (error != kNoEntry && error != kStale)) {
      TESK_TRACE(JniCommon, Error, "getattr failed for file %s, rpc error %s(%d)", path,
                 ApiCommonErrorString(error), error);
      return error;
    }
    ops->caches().DeleteFidCache(path);
  }
}

// The fid whose path names the object of `attr` (its own or its parent's),
// or false for a kind that has none.
bool PathFid(const PlainFid &own, const FileAttr &attr, PlainFid *out) {
  PlainFid parent = attr.parentFid;
  if (parent.cid == 0xffffffffu) parent.cid = own.cid;
  switch (attr.type) {
    case 2: case 7: case 11: case 12:
      *out = own;
      return true;
    case 1:
      if (attr.subtype == 0) *out = own;
      else if (attr.subtype == 1 || attr.subtype == 4 || attr.subtype == 5) *out = parent;
      else return false;
      return true;
    case 5:
      if (attr.subtype == 1) *out = own;
      else if ((attr.subtype >= 2 && attr.subtype <= 7) || attr.subtype == 10) *out = parent;
      else return false;
      return true;
    case 6:
      *out = parent;
      return true;
    default:
      return false;
  }
}

// Counts of the tree at `path`, breadth first: 0 or the first failure
// (a directory that vanished meanwhile is skipped).
int CountTree(NamespaceClient *ops, const char *path, FileTypeCounts *counts) {
  PlainFid start;
  FileAttr attr;
  int error = ops->Lookupfid(path, &start, &attr, true, nullptr, nullptr);
  if (error == 0 && !attr.filled) error = ops->Getattr(start, &attr);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "getfilecount: Error %d in lookup of %s", error, path);
    return error;
  }
  if (attr.type != 2) {
    if (attr.type != 1 && attr.type != 3 && attr.type != 4 && attr.type != 5 &&
        attr.type != 11) {
      TESK_TRACE(JniCommon, Error,
                 "getfilecount: Unknown file type, fid %llu.%llu.%llu. Ignoring.",
                 static_cast<unsigned long long>(start.cid),
                 static_cast<unsigned long long>(start.cinum),
                 static_cast<unsigned long long>(start.uniq));
    }
    JniCountFileType(attr.type, counts);
    return 0;
  }
  JniCountFileType(2, counts);
  std::deque<PlainFid> queue{start};
  while (!queue.empty()) {
    const PlainFid dir = queue.front();
    queue.pop_front();
    std::vector<DirEntry> entries;
    error = ops->Readdirlite(dir, nullptr, &entries, true, 0, 0, false, true, false, nullptr);
    TESK_TRACE(
        JniCommon, Debug, "getfilecount: readdirlite returned %d entries for fid %llu.%llu.%llu",
        static_cast<int>(entries.size()), static_cast<unsigned long long>(dir.cid),
        static_cast<unsigned long long>(dir.cinum), static_cast<unsigned long long>(dir.uniq));
    if (error == kNoEntry || error == kStale) continue;
    if (error != 0) {
      TESK_TRACE(JniCommon, Error,
                 "getfilecount: readdirlite failed with error = %s(%d) for fid %d.%d.%d",
                 ApiCommonErrorString(error), error, dir.cid, dir.cinum, dir.uniq);
      return error;
    }
    for (const DirEntry &entry : entries) {
      JniCountFileTypes(&entry.attr, counts);
      if (entry.attr.type == 2) queue.push_back(entry.attr.fid);
    }
  }
  return 0;
}

jobject NewFileCount(JNIEnv *env, const FileTypeCounts &c) {
  jclass cls = env->FindClass("com/tesk/fs/jni/TeskFileCount");
  if (cls == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "TeskFileCount: Unable to obtain class TeskFileCount");
    return nullptr;
  }
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(JJJJJJJJ)V");
  jobject object = nullptr;
  if (ctor == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "TeskFileCount: Unable to obtain constructor for TeskFileCount");
  } else {
    object = env->NewObject(cls, ctor, static_cast<jlong>(c.total),
                            static_cast<jlong>(c.directories), static_cast<jlong>(c.files),
                            static_cast<jlong>(c.symlinks), static_cast<jlong>(c.volume_links),
                            static_cast<jlong>(c.devices), static_cast<jlong>(c.kv_stores),
                            static_cast<jlong>(0));
    if (object == nullptr) ClearPendingException(env);
  }
  env->DeleteLocalRef(cls);
  return object;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_getattr(JNIEnv *env, jobject,
                                                                  jlong handle, jstring path,
                                                                  jboolean fullPath,
                                                                  jstring linkText,
                                                                  jobject result, jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "getattr failed, could not get name");
    return nullptr;
  }
  TraceLongText(false, " -- Enter JNI getattr -- %s", text.get());
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  std::string trail;
  PlainFid fid;
  FileAttr attr;
  int error = 0;
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "getattr failed, invalid path, path name length of 0");
    error = kInvalid;
  } else {
    error = SetThreadUser(env, client, user);
    if (error == 0) error = Getattr(ops, text.get(), &fid, &attr, &trail);
  }
  jstring target = nullptr;
  if (error == 0 && attr.type == 3) {
    char buffer[4096];
    if (ops->Readlink(fid, buffer, sizeof buffer) == 0) {
      buffer[sizeof buffer - 1] = '\0';
      target = env->NewStringUTF(buffer);
      if (target == nullptr) ClearPendingException(env);
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getattr -- %s", text.get());
  if (error != 0) {
    if (result != nullptr) {
      SetJniResultError(env, error < 0 ? -error : error, result, TrailCopy(trail), nullptr);
    }
    return nullptr;
  }
  Utf8 link(env, linkText);
  attr.fid = fid;
  TESK_TRACE(JniCommon, Debug, "threaduid:%u , fattsuid:%u", GetThreadLocalUid(client), attr.uid);
  // The global prefix ends in "/": the path joins it without its own.
  const char *relative = text.get() + (text.get()[0] == '/' ? 1 : 0);
  jobject status = createJNIFileStatus(env, client, path, attr,
                                       JniGlobalClass(GlobalClass::kFileStatus), target,
                                       fullPath != JNI_FALSE, relative, link.get());
  if (status == nullptr) {
    ClearPendingException(env);
    if (result != nullptr) SetJniResultError(env, kNoMemory, result, nullptr, nullptr);
  }
  if (target != nullptr) env->DeleteLocalRef(target);
  return status;
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskClient_getAttrs(JNIEnv *env, jobject, jlong,
                                                                jlong file, jobject attrs) {
  Inode *inode = HeldInode(file);
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI inode getAttrs -- %s ",
             inode != nullptr ? inode->CachedAttr().name : "(null)");
  if (inode == nullptr) {
    TESK_TRACE(JniCommon, Error, "getAttrs: null inode");
    return -1;
  }
  if (attrs == nullptr) {
    TESK_TRACE(JniCommon, Error, "getAttrs: null attr for file %s", inode->CachedAttr().name);
    return -1;
  }
  const uint64_t size = GetInodeAttrFieldIDs(env, attrs, inode);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI inode getAttrs -- %s fileSize = %llu",
             inode->CachedAttr().name, static_cast<unsigned long long>(size));
  return static_cast<jlong>(size);
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getPathFromFid(
    JNIEnv *env, jobject, jlong handle, jstring userName, jint cid, jint cinum, jint uniq,
    jobject user, jboolean useCache, jboolean cacheOnly) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getPathFromFid -- %lld.%lld.%lld",
             static_cast<long long>(static_cast<uint32_t>(cid)),
             static_cast<long long>(static_cast<uint32_t>(cinum)),
             static_cast<long long>(static_cast<uint32_t>(uniq)));
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr || SetThreadUser(env, client, user) != 0) return nullptr;
  const PlainFid fid{static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
                     static_cast<uint32_t>(uniq)};
  Utf8 name(env, userName);
  FileAttr attr;
  if (const int error = ops->Getattr(fid, &attr)) {
    TESK_TRACE(JniCommon, Error, "getAttr failed for fid:%llu.%llu.%llu, rpc error:%s",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq), ApiCommonErrorString(error));
    return nullptr;
  }
  PlainFid named;
  if (!PathFid(fid, attr, &named)) {
    TESK_TRACE(JniCommon, Error,
               "getPathFromFid failed for fid: %llu.%llu.%llu, Unsupported fileType %lld "
               ",filesubType %lld",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq), static_cast<long long>(attr.type),
               static_cast<long long>(attr.subtype));
    return nullptr;
  }
  std::string path;
  const int error =
      ops->GetMountPath(named, name.get(), useCache != JNI_FALSE, cacheOnly != JNI_FALSE, &path);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getPathFromFid -- %lld.%lld.%lld",
             static_cast<long long>(fid.cid), static_cast<long long>(fid.cinum),
             static_cast<long long>(fid.uniq));
  if (error != 0 || path.empty()) return nullptr;
  jstring text = env->NewStringUTF(path.c_str());
  if (text == nullptr) ClearPendingException(env);
  return text;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_NewFidPath(JNIEnv *env, jobject,
                                                                 jlong handle, jstring, jint cid,
                                                                 jint cinum, jint uniq,
                                                                 jobject user, jstring path,
                                                                 jboolean force) {
  const PlainFid fid{static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
                     static_cast<uint32_t>(uniq)};
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI NewFidPath -- %lld.%lld.%lld",
             static_cast<long long>(fid.cid), static_cast<long long>(fid.cinum),
             static_cast<long long>(fid.uniq));
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr) return kInvalid;
  if (const int error = SetThreadUser(env, client, user)) return error;
  Utf8 text(env, path);
  if (text.get() == nullptr || text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "NewFidPath failed for fid: %llu.%llu.%llu, path: **NULL PATH**",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq));
    return kInvalid;
  }
  const int error = ops->caches().NewFidPath(fid, text.get(), force != JNI_FALSE);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "NewFidPath failed for fid: %llu.%llu.%llu, path: %s",
               static_cast<unsigned long long>(fid.cid),
               static_cast<unsigned long long>(fid.cinum),
               static_cast<unsigned long long>(fid.uniq), text.get());
    return error;
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI NewFidPath -- %lld.%lld.%lld",
             static_cast<long long>(fid.cid), static_cast<long long>(fid.cinum),
             static_cast<long long>(fid.uniq));
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_fileCount(JNIEnv *env, jobject,
                                                                    jlong handle, jstring path,
                                                                    jobject result,
                                                                    jobject user) {
  Utf8 text(env, path);
  FennClient *client = ClientOf(handle);
  NamespaceClient *ops = JniNamespaceOf(client);
  if (text.get() == nullptr || text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "getfilecount failed: Name is empty");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return nullptr;
  }
  TraceLongText(false, "getfilecount : path %s", text.get());
  FileTypeCounts counts;
  int error = SetThreadUser(env, client, user);
  if (error == 0) error = CountTree(ops, text.get(), &counts);
  jobject object = error == 0 ? NewFileCount(env, counts) : nullptr;
  TESK_TRACE(JniCommon, Debug, "getfilecount: done for path %s", text.get());
  if (error < 0) error = -error;
  if (result != nullptr) SetJniResultError(env, error, result, nullptr, nullptr);
  return object;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_adviseFile(JNIEnv *env, jobject,
                                                                  jlong handle, jlong file,
                                                                  jint advice, jlong offset,
                                                                  jlong length, jobject user) {
  if (advice != 0) return 0;
  Inode *inode = HeldInode(file);
  DataPath *data = JniDataPathOf(ClientOf(handle));
  if (inode == nullptr || data == nullptr) return kBadFile;
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI advise DONTNEED-- %s", inode->CachedAttr().name);
  if (const int error = SetThreadUser(env, ClientOf(handle), user)) return error;
  const int error = data->AdviseFile(inode, fs::ADVISE_FILE_DONTNEED,
                                     static_cast<uint64_t>(offset), static_cast<uint64_t>(length),
                                     false);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI advise DONTNEED-- ");
  return error;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_flushJniBuffers(JNIEnv *, jobject,
                                                                       jlong handle, jlong file,
                                                                       jlong offset) {
  Inode *inode = HeldInode(file);
  DataPath *data = JniDataPathOf(ClientOf(handle));
  if (inode == nullptr || data == nullptr) return kBadFile;
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI flushJniBuffers -- %s", inode->CachedAttr().name);
  const uint64_t upTo = static_cast<uint64_t>(offset);
  data->FlushBuffers(inode, offset != 0 ? &upTo : nullptr, true);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI flushJniBuffers -- ");
  return data->WriteError(inode);
}

}  // extern "C"
