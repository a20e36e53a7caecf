// The natives of KvStoreClient on key-value store files and the
// directories above them, every path from the key-value root. A remove or
// rename that meets a stale or vanished cached entry (2, 116) looks its
// path up once more at the servers; a rename answered so is checked
// against the namespace, since it may have been made after all.
#include "com_tesk_kvstore_KvStoreClient.h"

#include <string>

#include "admin/kvstore_files.h"
#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "fs/inode/inode.h"
#include "fs/ops/namespace_client.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/kvstore/jni_kvstore_root.h"
#include "kvstore/kv_table.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

constexpr int kKvstoreType = 5;
constexpr int kDirectoryType = 2;

bool Stale(int error) { return error == kNoEntry || error == kStale; }
bool Routine(int error) {
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

// The namespace operations of a client and the key-value root, or null.
struct KvContext {
  FennClient *client = nullptr;
  NamespaceClient *ops = nullptr;
  PlainFid root;
  explicit KvContext(jlong handle)
      : client(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle))) {
    ops = client != nullptr ? JniNamespaceOf(client) : nullptr;
    if (!KvStoreRoot(&root)) ops = nullptr;
  }
  bool ok() const { return ops != nullptr; }

  int Lookup(const std::string &path, PlainFid *fid, FileAttr *attr, bool fresh) {
    return ops->Lookupfid(path, fid, attr, true, &root, nullptr, nullptr, fresh);
  }
  // Drops the cached directory entries along `path`, and the path from
  // the path cache, whose cluster-root paths are the store's when its root
  // is the cluster root.
  void Forget(const std::string &path) {
    ops->caches().DeleteDirentCacheEntry(&root, path);
    ops->caches().DeleteFidCache(path);
  }
};

bool ParseFid(JNIEnv *env, jbyteArray bytes, PlainFid *fid) {
  fs::FidMsg message;
  if (bytes == nullptr || !message.ParseFromString(BytesOf(env, bytes))) return false;
  *fid = ToPlainFid(message);
  return true;
}

// The attributes of a Java fid: 0 with `*attr`, or the error (logged).
int AttrOf(JNIEnv *env, jlong client, jbyteArray fid, const char *what, FileAttr *attr) {
  KvContext kv(client);
  PlainFid plain;
  int error = kInvalid;
  if (kv.ok() && ParseFid(env, fid, &plain)) error = kv.ops->Getattr(plain, attr);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "%s failed, Getattr error %s(%lld)", what,
               ApiCommonErrorString(error), (long long)error);
  }
  return error;
}

int Remove(KvContext *kv, const std::string &path) {
  std::string parentPath, name;
  SplitKvPath(path, &parentPath, &name);
  if (name.empty()) return kInvalid;
  PlainFid parent, entry;
  FileAttr attr;
  bool lookupRetried = false, attrRetried = false;
  for (;;) {
    const bool fresh = lookupRetried || attrRetried;
    int error = kv->Lookup(parentPath, &parent, nullptr, fresh);
    if (error != 0) {
      TraceLongText(false, "remove: File %s, LookupFid rpc error = %d", path.c_str(), error);
      return error;
    }
    attr = FileAttr();
    error = kv->ops->Lookupfid(name, &entry, &attr, false, &parent, nullptr, nullptr, fresh);
    if (error == 0) {
      if (attr.filled) break;
      error = kv->ops->Getattr(entry, &attr);
      if (error == 0) break;
      if (!Stale(error) || attrRetried) {
        TraceLongText(true, "remove failed for file %s, Getattr rpc error, %s(%d)", path.c_str(),
                      ApiCommonErrorString(error), error);
        return error;
      }
      attrRetried = true;
    } else if (Stale(error) && !lookupRetried) {
      lookupRetried = true;
    } else {
      TraceLongText(false, "remove: File %s, LookupFid rpc error = %s(%d)", path.c_str(),
                    ApiCommonErrorString(error), error);
      return error;
    }
    kv->Forget(path);
    kv->Forget(parentPath);
  }
  if (attr.type != kKvstoreType) {
    TraceLongText(true, "remove failed for file %s, it is not a kvstore.", path.c_str());
    return kInvalid;
  }
  TraceLongText(false, "remove: File %s", path.c_str());
  const int error = kv->ops->Unlink(parent, name);
  if (error == 0) {
    kv->Forget(path);
  } else {
    TraceLongText(true, "remove: File %s, rpc error, %s(%d)", path.c_str(),
                  ApiCommonErrorString(error), error);
  }
  kv->ops->inodes().Invalidate(parent, false);
  return error;
}

// Where the source of a rename lands.
struct RenameTarget {
  PlainFid dir;
  std::string name;
  bool intoDirectory = false;
};

int FindTarget(KvContext *kv, const std::string &dst, const std::string &srcName, bool fresh,
               RenameTarget *target) {
  PlainFid dstFid;
  FileAttr dstAttr;
  if (kv->Lookup(dst, &dstFid, &dstAttr, fresh) == 0 && dstAttr.type == kDirectoryType) {
    *target = RenameTarget{dstFid, srcName, true};
    return 0;
  }
  std::string dstParent, dstName;
  SplitKvPath(dst, &dstParent, &dstName);
  const int error = kv->Lookup(dstParent, &target->dir, nullptr, fresh);
  if (error != 0) {
    TraceLongText(!Routine(error), "rename: File %s, LookupFid rpc error = %d", dst.c_str(),
                  error);
    return error;
  }
  target->name = dstName;
  target->intoDirectory = false;
  return 0;
}

int Rename(KvContext *kv, const std::string &src, const std::string &dst) {
  std::string srcParentPath, srcName;
  SplitKvPath(src, &srcParentPath, &srcName);
  if (srcName.empty()) return kInvalid;
  PlainFid source;
  RenameTarget target;
  int error = 0;
  int staleRename = 0;  // 2 or 116 once a rename answered so
  for (int pass = 0; pass < 2; ++pass) {
    const bool fresh = pass > 0;
    PlainFid srcParent;
    error = kv->Lookup(srcParentPath, &srcParent, nullptr, fresh);
    if (error == 0) error = FindTarget(kv, dst, srcName, fresh, &target);
    if (error != 0) {
      TraceLongText(false, "rename: File %s, LookupFid rpc error = %d", src.c_str(), error);
      break;
    }
    PlainFid found;
    error = kv->ops->Lookupfid(srcName, &found, nullptr, false, &srcParent, nullptr, nullptr,
                               fresh);
    // After a stale answer the source may be gone because it moved.
    if (error != 0) break;
    source = found;
    TraceLongText(false,
                  "rename: src %s, dst %s, srcParnetFid %u.%u.%u, dstParentFid %u.%u.%u, "
                  "targetFid %u.%u.%u",
                  src.c_str(), dst.c_str(), srcParent.cid, srcParent.cinum, srcParent.uniq,
                  target.dir.cid, target.dir.cinum, target.dir.uniq, source.cid, source.cinum,
                  source.uniq);
    error = kv->ops->Rename(srcParent, target.dir, srcName, target.name);
    if (error == 0) {
      kv->Forget(src);
      kv->Forget(dst);
      return 0;
    }
    if (!Stale(error)) break;
    staleRename = error;
    kv->Forget(src);
  }
  TraceLongText(false, "rename: file %s, errno %d", src.c_str(), error);
  if (staleRename == 0 || !Stale(error) || source.cid == 0) return error;
  // Made after all when the final path names the source.
  const std::string landed =
      target.intoDirectory ? (dst.back() == '/' ? dst : dst + "/") + srcName : dst;
  kv->Forget(src);
  kv->Forget(landed);
  PlainFid now;
  if (kv->Lookup(landed, &now, nullptr, true) == 0 && now == source) {
    TESK_TRACE(JniCommon, Debug,
               "rename: The rename RPC returned error code %lld but the target  FID "
               "%llu.%llu.%llu resolves to the destination path,  rename was successful",
               (long long)staleRename, (unsigned long long)source.cid,
               (unsigned long long)source.cinum, (unsigned long long)source.uniq);
    return 0;
  }
  return error;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_create(JNIEnv *env, jclass,
                                                                  jlong client, jstring path,
                                                                  jint mode, jint) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "Create failed, could not get path name");
    return kInvalid;
  }
  KvContext kv(client);
  if (!kv.ok() || !KvPathStaysInRoot("create", text.get())) return kInvalid;
  std::string parent, child;
  SplitKvPath(text.get(), &parent, &child);
  TraceLongText(false, "parent = %s child string = /%s", parent.c_str(), child.c_str());
  if (child.empty()) return kInvalid;
  MkdirOptions options;
  options.mode = static_cast<uint32_t>(mode) & 07777;
  PlainFid parentFid;
  std::string trail;
  int error = kv.ops->TraverseAndCreateDirs(parent, nullptr, &trail, options, &parentFid, true,
                                            nullptr, &kv.root);
  if (error != 0) {
    TraceLongText(true, "create failed for file %s, parent mkdir error %d", text.get(), error);
    return error;
  }
  fs::FidMsg parentMsg, childMsg;
  ToFidMsg(parentFid, &parentMsg);
  FileAttr attr;
  attr.mode = kvstore::KvTable::kStoreMode;
  return CreateKvstore(kv.client, parentMsg, child.c_str(), attr, &childMsg);
}

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_createdirs(JNIEnv *env, jclass,
                                                                      jlong client, jstring path,
                                                                      jint mode) {
  Utf8 text(env, path);
  if (text.get() == nullptr || text.size() == 0) {
    TESK_TRACE(JniCommon, Error, "Create failed, could not get path name");
    return kInvalid;
  }
  KvContext kv(client);
  if (!kv.ok() || !KvPathStaysInRoot("createdirs", text.get())) return kInvalid;
  TraceLongText(false, "dir = %s ", text.get());
  MkdirOptions options;
  options.mode = static_cast<uint32_t>(mode) & 07777;
  PlainFid fid;
  std::string trail;
  const int error = kv.ops->TraverseAndCreateDirs(text.get(), nullptr, &trail, options, &fid,
                                                  true, nullptr, &kv.root);
  if (error != 0) {
    TraceLongText(true, "create failed for file %s, mkdir error %d", text.get(), error);
  }
  return error;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_kvstore_KvStoreClient_lookup(JNIEnv *env, jclass,
                                                                        jlong client,
                                                                        jstring path) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "Open failed, could not get path name");
    return nullptr;
  }
  KvContext kv(client);
  if (!kv.ok() || !KvPathStaysInRoot("lookup", text.get())) return nullptr;
  int error = 0;
  std::string trail;
  Inode *inode = kv.ops->Open(text.get(), &error, false, &trail, &kv.root);
  if (inode == nullptr) return nullptr;
  fs::FidMsg fid;
  ToFidMsg(inode->primaryFid(), &fid);
  const std::string bytes = fid.SerializeAsString();
  if (DataPath *data = JniDataPathOf(kv.client)) data->CloseInode(inode, true);
  return NewBytes(env, bytes.data(), bytes.size());
}

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_getfiletype(JNIEnv *env, jclass,
                                                                       jlong client,
                                                                       jbyteArray fid) {
  FileAttr attr;
  return AttrOf(env, client, fid, "Getfiletype", &attr) == 0 ? attr.type : 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_gettype(JNIEnv *env, jclass,
                                                                   jlong client, jbyteArray fid) {
  FileAttr attr;
  return AttrOf(env, client, fid, "Gettype", &attr) == 0 ? attr.keyType : 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_remove(JNIEnv *env, jclass,
                                                                  jlong client, jstring path) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "remove failed, could not get path name ");
    return -1;
  }
  KvContext kv(client);
  if (!kv.ok() || !KvPathStaysInRoot("remove", text.get())) return kInvalid;
  const int error = Remove(&kv, text.get());
  TraceLongText(false, " -- Exit JNI remove -- %s", text.get());
  return error;
}

JNIEXPORT jint JNICALL Java_com_tesk_kvstore_KvStoreClient_rename(JNIEnv *env, jclass,
                                                                  jlong client, jstring src,
                                                                  jstring dst) {
  Utf8 from(env, src), to(env, dst);
  if (from.get() == nullptr || to.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "rename failed, could not get name");
    return -1;
  }
  TraceLongText(false, " -- Enter JNI rename -- %s <-> %s", from.get(), to.get());
  if (from.size() == 0) {
    TESK_TRACE(JniCommon, Error, "rename failed, invalid source, NULL source path name");
    return kInvalid;
  }
  if (to.size() == 0) {
    TESK_TRACE(JniCommon, Error, "rename failed, invalid destination, NULL destination path name");
    return kInvalid;
  }
  KvContext kv(client);
  if (!kv.ok() || !KvPathStaysInRoot("rename", from.get()) ||
      !KvPathStaysInRoot("rename", to.get())) {
    return kInvalid;
  }
  const int error = Rename(&kv, from.get(), to.get());
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI rename -- ");
  return error;
}

}  // extern "C"
