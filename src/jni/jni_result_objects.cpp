#include "jni/jni_result_objects.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "fs/client/fenn_client.h"
#include "fs/inode/inode.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_support.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

// A string a builder made, or null with its exception cleared.
jstring Checked(JNIEnv *env, jstring made) {
  if (!made) ClearPendingException(env);
  return made;
}

// The constructor of `cls`, looked up under the support mutex until it
// is found.
jmethodID Constructor(JNIEnv *env, std::atomic<jmethodID> *cached, jclass cls,
                      const char *signature, const char *missing, bool to_stderr) {
  if (jmethodID ctor = cached->load(std::memory_order_acquire)) return ctor;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  jmethodID ctor = cached->load(std::memory_order_relaxed);
  if (!ctor && cls) {
    ctor = env->GetMethodID(cls, "<init>", signature);
    if (!ctor) ClearPendingException(env);
    cached->store(ctor, std::memory_order_release);
  }
  if (!ctor) {
    TESK_TRACE(JniCommon, Error, "%s", missing);
    if (to_stderr) std::fprintf(stderr, "%s\n", missing);
  }
  return ctor;
}

jmethodID Constructor(JNIEnv *env, std::atomic<jmethodID> *cached, GlobalClass which,
                      const char *signature, const char *missing, bool to_stderr) {
  return Constructor(env, cached, JniGlobalClass(which), signature, missing, to_stderr);
}

std::atomic<jmethodID> g_fs_status{nullptr};
std::atomic<jmethodID> g_block_location{nullptr};
std::atomic<jmethodID> g_tier_status{nullptr};
std::atomic<jmethodID> g_file_status{nullptr};
std::atomic<jmethodID> g_file_status_lite{nullptr};
std::atomic<jmethodID> g_inode_attr{nullptr};

jstring StringOrNull(JNIEnv *env, const char *text) {
  if (!text) return nullptr;
  return Checked(env, env->NewStringUTF(text));
}

// The object a constructor call made, or null with its exception cleared.
jobject Made(JNIEnv *env, jobject made) {
  if (!made) ClearPendingException(env);
  return made;
}

void Drop(JNIEnv *env, jobject local) {
  if (local) env->DeleteLocalRef(local);
}

}  // namespace

jobject createJNIFsStatus(JNIEnv *env, uint64_t capacity, uint64_t used) {
  TESK_TRACE(JniCommon, Debug, " -- Enter createJNIFsStatus -- ");
  jmethodID ctor = Constructor(env, &g_fs_status, GlobalClass::kFsStatus, "(JJJ)V",
                               "Could not find JNIFsStatus constructor", true);
  if (!ctor) return nullptr;
  jobject status = Made(env, env->NewObject(JniGlobalClass(GlobalClass::kFsStatus), ctor,
                                            static_cast<jlong>(capacity), static_cast<jlong>(used),
                                            static_cast<jlong>(capacity - used)));
  TESK_TRACE(JniCommon, Debug, " -- Exit createJNIFsStatus -- ");
  return status;
}

jobject createJNIBlockLocation(JNIEnv *env, char **hosts, const uint32_t *ports, int host_count,
                               const char *master, uint64_t offset, uint64_t length, uint32_t cid,
                               uint32_t cinum, uint32_t uniq, uint64_t block_count,
                               bool free_hosts) {
  using ull = unsigned long long;
  TESK_TRACE(JniCommon, Debug, "createJNIBlockLocation: numHosts = %llu offset = %llu len = %llu",
             static_cast<ull>(host_count), static_cast<ull>(offset), static_cast<ull>(length));
  jmethodID ctor = Constructor(
      env, &g_block_location, GlobalClass::kBlockLocation,
      "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;JJIIIJ)V",
      "Could not find JNIBlockLocation constructor", false);
  if (!ctor) return nullptr;
  jclass string_class = JniGlobalClass(GlobalClass::kString);
  jobjectArray names = env->NewObjectArray(host_count, string_class, nullptr);
  if (!names) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create hostname array");
    return nullptr;
  }
  jobjectArray host_array = env->NewObjectArray(host_count, string_class, nullptr);
  if (!host_array) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create hosts array");
    Drop(env, names);
    return nullptr;
  }
  jstring master_text = env->NewStringUTF(master ? master : "");
  if (!master_text) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create master string %s",
               master ? master : "");
    Drop(env, names);
    Drop(env, host_array);
    return nullptr;
  }
  for (int i = 0; i < host_count; ++i) {
    char name[255];
    std::snprintf(name, sizeof name, "%s:%u", hosts[i], ports[i]);
    jstring name_text = StringOrNull(env, name);
    jstring host_text = StringOrNull(env, hosts[i]);
    if (!name_text || !host_text) {
      TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create host string %s",
                 hosts[i]);
    }
    TESK_TRACE(JniCommon, Debug,
               "createJNIBlockLocation: Name/Host = %s, Host = %s, offset = %llu, len = %llu, "
               "Host# %lld",
               name, hosts[i], static_cast<ull>(offset), static_cast<ull>(length),
               static_cast<long long>(i));
    if (name_text) env->SetObjectArrayElement(names, i, name_text);
    if (host_text) env->SetObjectArrayElement(host_array, i, host_text);
    Drop(env, name_text);
    Drop(env, host_text);
    if (free_hosts) std::free(hosts[i]);
  }
  jobject location = env->NewObject(JniGlobalClass(GlobalClass::kBlockLocation), ctor, names,
                                    host_array, master_text, static_cast<jlong>(offset),
                                    static_cast<jlong>(length), static_cast<jint>(cid),
                                    static_cast<jint>(cinum), static_cast<jint>(uniq),
                                    static_cast<jlong>(block_count));
  if (Made(env, location)) {
    TESK_TRACE(JniCommon, Debug,
               "createJNIBlockLocation: new objected created, numHosts = %llu offset = %llu "
               "len = %llu",
               static_cast<ull>(host_count), static_cast<ull>(offset), static_cast<ull>(length));
  }
  Drop(env, names);
  Drop(env, host_array);
  Drop(env, master_text);
  return location;
}

jobject createFileTierStatus(JNIEnv *env, int tops, const char *gw, uint64_t sha_high,
                             uint64_t sha_low, uint64_t uniq, const char *msg, int completed,
                             int failed, int total, int last) {
  TESK_TRACE(JniCommon, Debug, " -- Enter createFileTierStatus -- gw: %s", gw);
  jmethodID ctor = Constructor(env, &g_tier_status, GlobalClass::kFileTierStatus,
                               "(ILjava/lang/String;JJJLjava/lang/String;IIII)V",
                               "Could not find FileTierStatus constructor", false);
  if (!ctor) return nullptr;
  TESK_TRACE(JniCommon, Debug, "createFileTierStatus: tops: %d, gw: %s, msg: %s, ", tops, gw, msg);
  TESK_TRACE(JniCommon, Debug, "completedFids: %d, failedFids: %d, totalFids: %d, ", completed,
             failed, total);
  TESK_TRACE(JniCommon, Debug, "shaHigh: 0x%lx, shaLow: 0x%lx, uniq: 0x%lx",
             static_cast<unsigned long>(sha_high), static_cast<unsigned long>(sha_low),
             static_cast<unsigned long>(uniq));
  jstring gw_text = StringOrNull(env, gw);
  jstring msg_text = StringOrNull(env, msg);
  jobject status =
      env->NewObject(JniGlobalClass(GlobalClass::kFileTierStatus), ctor, tops, gw_text,
                     static_cast<jlong>(sha_high), static_cast<jlong>(sha_low),
                     static_cast<jlong>(uniq), msg_text, completed, failed, total, last);
  Made(env, status);
  Drop(env, gw_text);
  Drop(env, msg_text);
  TESK_TRACE(JniCommon, Debug, " -- Exit createFileTierStatus -- gw: %s", gw);
  return status;
}

jobject createJNIFileStatus(JNIEnv *env, FennClient *client, jstring path, const FileAttr &attr,
                            jclass cls, jstring pass_through, bool full_path, const char *name,
                            const char *link) {
  TESK_TRACE(JniCommon, Debug, " -- Enter createJNIFileStatus -- ");
  jmethodID ctor = Constructor(
      env, &g_file_status, cls,
      "(JZZZIJJJSLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
      "Ljava/lang/String;ZLjava/lang/String;ZIIILjava/lang/String;IIIIZZILjava/lang/String;"
      "Ljava/lang/String;IIIIIJJJZ)V",
      "Could not find JNIFileStatus constructor", true);
  if (!ctor) return nullptr;
  jstring owner = Checked(env, JniUserNameString(env, attr.uid));
  if (!owner) {
    TESK_TRACE(JniCommon, Error, "createJNIFileStatus failed, could not get uidstr for uid %llu",
               static_cast<unsigned long long>(attr.uid));
  }
  jstring group = Checked(env, JniGroupNameString(env, attr.gid));
  if (!group) {
    TESK_TRACE(JniCommon, Error, "createJNIFileStatus failed, could not get gidstr for gid %llu",
               static_cast<unsigned long long>(attr.gid));
  }
  jstring compression = Checked(env, JniCompressionName(env, attr.compressionType));
  if (!compression) {
    TESK_TRACE(
        JniCommon, Error,
        "createJNIFileStatus failed, could not get comrpessionTypeStr for compressionType %llu",
        static_cast<unsigned long long>(attr.compressionType));
  }
  const bool own_link = link && link[0] != '\0';
  jobject link_text = own_link ? StringOrNull(env, link)
                               : static_cast<jobject>(client ? client->javaDefaultText() : nullptr);
  jstring shown_path = path;
  if (full_path) {
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s%s", client ? client->clusterPathSlash().c_str() : "",
                  name ? name : "");
    shown_path = StringOrNull(env, buffer);
  }
  jstring volume = attr.isVolLink ? StringOrNull(env, attr.volLinkName) : nullptr;
  const PlainFid target = attr.isVolLink ? attr.volLinkTarget : PlainFid{};
  jstring type_name = Checked(env, JniFileTypeName(env, attr.type));
  jstring store_name = Checked(env, JniStoreTypeName(env, attr.type, attr.subtype));
  const bool is_table = attr.type == 5 && (attr.subtype == 1 || attr.subtype == 10);
  jobject status = Made(
      env,
      env->NewObject(
          cls, ctor, static_cast<jlong>(attr.fileSize), static_cast<jboolean>(attr.type == 2),
          static_cast<jboolean>(is_table), static_cast<jboolean>(attr.type == 1),
          static_cast<jint>(attr.replication), static_cast<jlong>(attr.chunkSize),
          static_cast<jlong>(attr.mtime), static_cast<jlong>(attr.atime),
          static_cast<jshort>(attr.mode), owner, group, link_text, pass_through, shown_path,
          static_cast<jboolean>(attr.compress), compression, static_cast<jboolean>(attr.flag36),
          static_cast<jint>(attr.fid.cid), static_cast<jint>(attr.fid.cinum),
          static_cast<jint>(attr.fid.uniq), volume, static_cast<jint>(target.cid),
          static_cast<jint>(target.cinum), static_cast<jint>(target.uniq),
          static_cast<jint>(attr.isVolLink ? attr.volLinkType : 0),
          static_cast<jboolean>(attr.wireSecure), static_cast<jboolean>(attr.flag33),
          static_cast<jint>(attr.nlink), type_name, store_name,
          static_cast<jint>(attr.parentFid.cid), static_cast<jint>(attr.parentFid.cinum),
          static_cast<jint>(attr.parentFid.uniq), static_cast<jint>(attr.devMajor),
          static_cast<jint>(attr.devMinor), static_cast<jlong>(attr.nblocks),
          static_cast<jlong>(attr.ctime), static_cast<jlong>(0),
          static_cast<jboolean>(attr.diskFlush)));
  if (status) TESK_TRACE(JniCommon, Debug, "Created JNIFileStatus obj");
  Drop(env, owner);
  Drop(env, group);
  Drop(env, compression);
  if (own_link) Drop(env, link_text);
  if (full_path) Drop(env, shown_path);
  Drop(env, volume);
  Drop(env, type_name);
  Drop(env, store_name);
  TESK_TRACE(JniCommon, Debug, " -- Exit createJNIFileStatus -- ");
  return status;
}

jobject createJNIFileStatusLite(JNIEnv *env, FennClient *client, jclass cls, const FileAttr &attr,
                                jstring name, const char *link) {
  TESK_TRACE(JniCommon, Debug, " -- Enter createJNIFileStatusLite -- ");
  jmethodID ctor = Constructor(env, &g_file_status_lite, cls,
                               "(IIILjava/lang/String;Ljava/lang/String;ZZJJJLjava/lang/String;)V",
                               "Could not find JNIFileStatus constructor", true);
  if (!ctor) return nullptr;
  jstring type_name = Checked(env, JniFileTypeName(env, attr.type));
  const bool own_link = link && link[0] != '\0';
  jobject link_text = own_link ? StringOrNull(env, link)
                               : static_cast<jobject>(client ? client->javaDefaultText() : nullptr);
  jobject status = Made(
      env, env->NewObject(cls, ctor, static_cast<jint>(attr.fid.cid),
                          static_cast<jint>(attr.fid.cinum), static_cast<jint>(attr.fid.uniq),
                          name, type_name, static_cast<jboolean>(attr.type == 2),
                          static_cast<jboolean>(attr.type == 1), static_cast<jlong>(attr.mtime),
                          static_cast<jlong>(attr.ctime), static_cast<jlong>(attr.direntCookie),
                          link_text));
  Drop(env, type_name);
  if (own_link) Drop(env, link_text);
  TESK_TRACE(JniCommon, Debug, " -- Exit createJNIFileStatusLite -- ");
  return status;
}

jobject createInodeAttr(JNIEnv *env, jclass cls, Inode *inode) {
  if (!inode) return nullptr;
  const FileAttr attr = inode->CachedAttr();
  const PlainFid fid = inode->primaryFid();
  TESK_TRACE(JniCommon, Debug, " -- Enter createInodeAttr -- file: %s", attr.name);
  jmethodID ctor = Constructor(env, &g_inode_attr, cls, "(IIIJJZJ)V",
                               "Could not find InodeAttribute constructor", true);
  if (!ctor) return nullptr;
  TESK_TRACE(JniCommon, Debug,
             "createInodeAttr: file: %s, fileSize: %llu, chunkSize: %llu, fid: %llu.%llu.%llu",
             attr.name, static_cast<unsigned long long>(attr.fileSize),
             static_cast<unsigned long long>(attr.chunkSize),
             static_cast<unsigned long long>(fid.cid), static_cast<unsigned long long>(fid.cinum),
             static_cast<unsigned long long>(fid.uniq));
  jobject object = Made(
      env, env->NewObject(cls, ctor, static_cast<jint>(fid.cid), static_cast<jint>(fid.cinum),
                          static_cast<jint>(fid.uniq), static_cast<jlong>(attr.fileSize),
                          static_cast<jlong>(attr.chunkSize), static_cast<jboolean>(attr.compress),
                          static_cast<jlong>(reinterpret_cast<uintptr_t>(inode))));
  TESK_TRACE(JniCommon, Debug, " -- Exit createInodeAttr -- file: %s", attr.name);
  return object;
}

namespace {

struct InodeAttrFields {
  jfieldID cid, cinum, uniq, filesize, chunksize, compress, filePtr;
};

// Looked up on the class of the first object that needs them; a lookup
// that fails is tried again on the next call.
const InodeAttrFields *InodeAttrFieldIds(JNIEnv *env, jobject object) {
  static std::atomic<const InodeAttrFields *> cached{nullptr};
  if (const InodeAttrFields *fields = cached.load(std::memory_order_acquire)) return fields;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (const InodeAttrFields *fields = cached.load(std::memory_order_relaxed)) return fields;
  jclass cls = env->GetObjectClass(object);
  if (!cls) {
    ClearPendingException(env);
    return nullptr;
  }
  struct FieldEntry {
    const char *name, *sig;
    jfieldID InodeAttrFields::*member;
  };
  static const FieldEntry kFields[] = {
      {"cid", "I", &InodeAttrFields::cid},           {"cinum", "I", &InodeAttrFields::cinum},
      {"uniq", "I", &InodeAttrFields::uniq},         {"filesize", "J", &InodeAttrFields::filesize},
      {"chunksize", "J", &InodeAttrFields::chunksize},
      {"compress", "Z", &InodeAttrFields::compress}, {"filePtr", "J", &InodeAttrFields::filePtr}};
  InodeAttrFields found{};
  bool ok = true;
  for (const FieldEntry &entry : kFields) {
    found.*entry.member = env->GetFieldID(cls, entry.name, entry.sig);
    if (!(found.*entry.member)) {
      ClearPendingException(env);
      TESK_TRACE(JniCommon, Error, "GetInodeAttrFieldIDs: could not find field %s", entry.name);
      ok = false;
      break;
    }
  }
  env->DeleteLocalRef(cls);
  if (!ok) return nullptr;
  const InodeAttrFields *fields = new InodeAttrFields(found);  // kept for the process
  cached.store(fields, std::memory_order_release);
  return fields;
}

}  // namespace

uint64_t GetInodeAttrFieldIDs(JNIEnv *env, jobject object, Inode *inode) {
  if (!object || !inode) return 0;
  const InodeAttrFields *fields = InodeAttrFieldIds(env, object);
  const FileAttr attr = inode->CachedAttr();
  const PlainFid fid = inode->primaryFid();
  TESK_TRACE(JniCommon, Debug,
             "GetInodeAttrFieldIDs: File %s, Fid: %llu.%llu.%llu, fileSize: %llu, chunkSize: %llu",
             attr.name, static_cast<unsigned long long>(fid.cid),
             static_cast<unsigned long long>(fid.cinum), static_cast<unsigned long long>(fid.uniq),
             static_cast<unsigned long long>(attr.fileSize),
             static_cast<unsigned long long>(attr.chunkSize));
  if (!fields) return attr.fileSize;
  env->SetIntField(object, fields->cid, static_cast<jint>(fid.cid));
  env->SetIntField(object, fields->cinum, static_cast<jint>(fid.cinum));
  env->SetIntField(object, fields->uniq, static_cast<jint>(fid.uniq));
  env->SetLongField(object, fields->filesize, static_cast<jlong>(attr.fileSize));
  env->SetLongField(object, fields->chunksize, static_cast<jlong>(attr.chunkSize));
  env->SetBooleanField(object, fields->compress, static_cast<jboolean>(attr.compress));
  env->SetLongField(object, fields->filePtr,
                    static_cast<jlong>(reinterpret_cast<uintptr_t>(inode)));
  return attr.fileSize;
}

}  // namespace jni
}  // namespace tesk
