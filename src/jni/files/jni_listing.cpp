// Directory listings for Java: printed a batch at a time (listdirlite),
// a page of light statuses (readdirlite), or the whole directory as full
// statuses with link targets and volume links (readdirplus).
#include "com_tesk_fs_jni_TeskClient.h"

#include <cstdio>
#include <string>
#include <vector>

#include "admin/container_admin.h"
#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

constexpr int32_t kPrintBatch = 5000;
constexpr size_t kFullPathBytes = 4096;

bool Stale(int status) { return status == kNoEntry || status == kStale; }

// The entry's path under `dir`, or false when it would not fit 4095
// characters.
bool FullPath(const std::string &dir, const char *name, std::string *out) {
  const bool slash = !dir.empty() && dir.back() != '/';
  const std::string_view entry(name);
  if (dir.size() + (slash ? 1 : 0) + entry.size() >= kFullPathBytes) return false;
  *out = dir;
  if (slash) *out += '/';
  out->append(entry.data(), entry.size());
  return true;
}

char TypeLetter(int type) {
  switch (type) {
    case 2: return 'd';
    case 3: return 'l';
    case 4: return 'v';
    case 5: return 't';
    default: return '-';
  }
}

// Everything a listing native takes before its listing: the path (a null
// one ends the call at once), then, after the native's call line, the
// refusal of an empty path and the caller's identity.
struct ListingStart {
  ListingStart(JNIEnv *env, jlong handle, jstring path, const char *native)
      : text(env, path),
        client(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle))),
        ops(JniNamespaceOf(client)),
        native(native) {
    if (missing()) TESK_TRACE(JniCommon, Error, "%s failed: Could not get name", native);
  }
  bool missing() const { return text.get() == nullptr; }
  // 22 for an empty path, else the status of the thread-user step.
  int Begin(JNIEnv *env, jobject user) {
    if (text.size() == 0 || ops == nullptr) {
      TESK_TRACE(JniCommon, Error, "%s failed, invalid path, path name length of 0", native);
      return kInvalid;
    }
    return SetThreadUser(env, client, user);
  }
  Utf8 text;
  FennClient *client;
  NamespaceClient *ops;
  const char *native;
};

// The end of a call refused for a null path: 22 in the result object.
void RefuseMissingPath(JNIEnv *env, jobject result) {
  if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
}

// A Java array of `count` file statuses (null elements), or null.
jobjectArray NewStatusArray(JNIEnv *env, size_t count) {
  jobjectArray array =
      env->NewObjectArray(static_cast<jsize>(count), JniGlobalClass(GlobalClass::kFileStatus),
                          nullptr);
  if (array == nullptr) ClearPendingException(env);
  return array;
}

int ListAndPrint(NamespaceClient *ops, const std::string &path, std::string *trail) {
  PlainFid dir;
  bool retried = false;
  uint64_t cookie = 0;
  for (;;) {
    trail->clear();
    int error = ops->Lookupfid(path, &dir, nullptr, true, nullptr, trail);
    if (error != 0) {
      TESK_TRACE(JniCommon, Debug, "listdirlite: LookupFid rpc failed for dir %s, error = %d",
                 path.c_str(), error);
      return error;
    }
    for (;;) {
      std::vector<DirEntry> entries;
      bool eod = false;
      // The Java binding's lite listings send request flags 3, 10 and 11
      // as false, true and false.
      error = ops->Readdirlite(dir, path.c_str(), &entries, true, kPrintBatch, cookie, false,
                               true, false, &eod);
      if (error != 0) break;
      for (const DirEntry &entry : entries) {
        std::string full;
        if (!FullPath(path, entry.attr.name, &full)) {
          TraceLongText(true,
                        "listdirlite failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
                        dir.cid, dir.cinum, dir.uniq, entry.attr.name);
          std::fflush(stdout);
          return kNotImplemented;
        }
        std::printf("%c %u.%u.%u\t%s\n", TypeLetter(entry.attr.type), entry.attr.fid.cid,
                    entry.attr.fid.cinum, entry.attr.fid.uniq, full.c_str());
      }
      if (!entries.empty()) cookie = entries.back().cookie;
      if (eod) {
        std::fflush(stdout);
        return 0;
      }
    }
    std::fflush(stdout);
    if (!Stale(error) || retried) {
      TraceLongText(true, "listdirlite failed for dir %s, error = %s(%d)", path.c_str(),
                    ApiCommonErrorString(error), error);
      return error;
    }
    retried = true;
    ops->caches().DeleteFidCache(path);
  }
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_listdirlite(JNIEnv *env, jobject,
                                                                   jlong handle, jstring path,
                                                                   jobject, jobject result,
                                                                   jobject user) {
  ListingStart start(env, handle, path, "listdirlite");
  if (start.missing()) {
    RefuseMissingPath(env, result);
    return kInvalid;
  }
  TESK_TRACE(JniCommon, Debug, "listdirlite: name %s ", start.text.get());
  std::string trail;
  int error = start.Begin(env, user);
  if (error == 0) error = ListAndPrint(start.ops, start.text.get(), &trail);
  TESK_TRACE(JniCommon, Debug, "listdirlite: name %s ", start.text.get());
  // The result object takes the magnitude; the caller gets the status as
  // the failing step gave it.
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return error;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_readdirlite(
    JNIEnv *env, jobject, jlong handle, jstring path, jint cid, jint cinum, jint uniq, jint count,
    jlong cookie, jboolean withAttrs, jstring text, jobject result, jobject user) {
  ListingStart start(env, handle, path, "readdirlite");
  if (start.missing()) {
    RefuseMissingPath(env, result);
    return nullptr;
  }
  TESK_TRACE(JniCommon, Debug, "readdirlite: fid %u.%u.%u count %d cookie %llu name %s",
             static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
             static_cast<uint32_t>(uniq), count, static_cast<unsigned long long>(cookie),
             start.text.get());
  std::string trail;
  std::vector<DirEntry> entries;
  int error = start.Begin(env, user);
  PlainFid dir;
  for (int attempt = 0; error == 0; ++attempt) {
    dir = PlainFid{static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
                   static_cast<uint32_t>(uniq)};
    const bool lookedUp = cid == 0;
    if (lookedUp) {
      error = start.ops->Lookupfid(start.text.get(), &dir, nullptr, true, nullptr, &trail);
      if (error != 0) {
        TESK_TRACE(JniCommon, Debug, "readdirlite: LookupFid rpc failed for dir %s, error = %d",
                   start.text.get(), error);
        break;
      }
    }
    entries.clear();
    error = start.ops->Readdirlite(dir, start.text.get(), &entries, withAttrs != JNI_FALSE,
                                   count, static_cast<uint64_t>(cookie), false, true, false,
                                   nullptr);
    if (error == 0) break;
    if (lookedUp && attempt == 0 && Stale(error)) {
      start.ops->caches().DeleteFidCache(start.text.get());
      error = 0;
      continue;
    }
    TraceLongText(true, "readdirlite failed for dir %s, error = %s(%d)", start.text.get(),
                  ApiCommonErrorString(error), error);
  }
  jobjectArray array = error == 0 ? NewStatusArray(env, entries.size()) : nullptr;
  if (error == 0 && array == nullptr) {
    TraceLongText(true, "readdirlite failed, could not create new object array for dir %s",
                  start.text.get());
  }
  Utf8 passText(env, array != nullptr ? text : nullptr);
  const char *pass = passText.get() != nullptr && passText.size() > 0 ? passText.get() : nullptr;
  for (size_t i = 0; array != nullptr && i < entries.size(); ++i) {
    std::string full;
    if (!FullPath(start.text.get(), entries[i].attr.name, &full)) {
      TraceLongText(true,
                    "readdirlite failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
                    dir.cid, dir.cinum, dir.uniq, entries[i].attr.name);
      env->DeleteLocalRef(array);
      array = nullptr;
      error = kNotImplemented;
      break;
    }
    entries[i].attr.direntCookie = entries[i].cookie;
    jstring name = env->NewStringUTF(full.c_str());
    TraceLongText(false, "readdirlite: name = %s, type = %d, Creating JNIFileStatus obj",
                  full.c_str(), entries[i].attr.type);
    jobject status =
        name != nullptr
            ? createJNIFileStatusLite(env, start.client, JniGlobalClass(GlobalClass::kFileStatus),
                                      entries[i].attr, name, pass)
            : nullptr;
    if (status == nullptr) {
      ClearPendingException(env);
      TraceLongText(true, "readdirlite failed, could not create JNIFileStatus object for %s",
                    full.c_str());
    } else {
      env->SetObjectArrayElement(array, static_cast<jsize>(i), status);
      env->DeleteLocalRef(status);
    }
    if (name != nullptr) env->DeleteLocalRef(name);
  }
  TESK_TRACE(JniCommon, Debug, "readdirlite: name %s fid %u.%u.%u count %d cookie %llu",
             start.text.get(), static_cast<uint32_t>(cid), static_cast<uint32_t>(cinum),
             static_cast<uint32_t>(uniq), count, static_cast<unsigned long long>(cookie));
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return array;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_readdirplus(
    JNIEnv *env, jobject, jlong handle, jstring path, jboolean keepVolLinks, jboolean globalPaths,
    jboolean serverFlag, jstring text, jobject result, jobject user) {
  ListingStart start(env, handle, path, "readdirplus");
  if (start.missing()) {
    RefuseMissingPath(env, result);
    return nullptr;
  }
  TraceLongText(false, " -- Enter JNI readdirplus -- %s", start.text.get());
  std::string trail;
  std::vector<DirEntry> entries;
  int error = start.Begin(env, user);
  for (int attempt = 0; error == 0; ++attempt) {
    PlainFid dir;
    fs::FidMsg byFid;
    if (ParseFidPath(start.text.get(), start.text.size(), &byFid)) {
      dir = ToPlainFid(byFid);
    } else {
      error = start.ops->Lookupfid(start.text.get(), &dir, nullptr, true, nullptr, &trail);
      if (error != 0) {
        TESK_TRACE(JniCommon, Debug, "readdirplus: LookupFid rpc failed for dir %s, error = %d",
                   start.text.get(), error);
        break;
      }
    }
    entries.clear();
    ReaddirplusOptions options;
    options.wantVolLinkInfo = keepVolLinks != JNI_FALSE;
    options.flag8 = serverFlag != JNI_FALSE;
    bool eod = false;
    error = start.ops->Readdirplus(dir, start.text.get(), &entries, options, &eod);
    if (error == 0) break;
    if (attempt == 0 && Stale(error)) {
      start.ops->caches().DeleteFidCache(start.text.get());
      error = 0;
      continue;
    }
    TraceLongText(true, "readdirplus failed for dir %s, error = %s(%d)", start.text.get(),
                  ApiCommonErrorString(error), error);
  }
  jobjectArray array = error == 0 ? NewStatusArray(env, entries.size()) : nullptr;
  if (error == 0 && array == nullptr) {
    TraceLongText(true, "readdirplus failed, could not create new object array for dir %s",
                  start.text.get());
  }
  Utf8 passText(env, array != nullptr ? text : nullptr);
  const char *pass = passText.get() != nullptr && passText.size() > 0 ? passText.get() : nullptr;
  for (size_t i = 0; array != nullptr && i < entries.size(); ++i) {
    FileAttr &attr = entries[i].attr;
    attr.direntCookie = entries[i].cookie;
    std::string full;
    if (!FullPath(start.text.get(), attr.name, &full)) {
      TraceLongText(true,
                    "readdirlite failed, File Path too long,Parent Fid %d.%d.%d, FileName: %s",
                    attr.parentFid.cid, attr.parentFid.cinum, attr.parentFid.uniq, attr.name);
      env->DeleteLocalRef(array);
      array = nullptr;
      error = kNotImplemented;
      break;
    }
    if (entries[i].volLink) {
      attr.isVolLink = true;
      attr.volLinkType = entries[i].volLink->linkType;
      attr.volLinkTarget = entries[i].volLink->linkFid;
      std::snprintf(attr.volLinkName, sizeof attr.volLinkName, "%s",
                    entries[i].volLink->name.c_str());
    }
    // A link whose target cannot be read is listed without one; the
    // status reported is that of the last link looked up.
    jstring target = nullptr;
    if (attr.type == 3) {
      PlainFid link;
      const int lookup = start.ops->Lookupfid(full, &link, nullptr, false, nullptr, nullptr);
      error = lookup;
      char buffer[4096];
      if (lookup != 0) {
        TESK_TRACE(JniCommon, Debug, "readdirplus: LookupFid rpc failed for dir %s, error = %d",
                   full.c_str(), lookup);
      } else if (start.ops->Readlink(link, buffer, sizeof buffer) == 0) {
        buffer[sizeof buffer - 1] = '\0';
        target = env->NewStringUTF(buffer);
        if (target == nullptr) ClearPendingException(env);
      }
    }
    jstring name = env->NewStringUTF(full.c_str());
    TraceLongText(false, "readdirplus: name = %s, type = %d, Creating JNIFileStatus obj",
                  full.c_str(), attr.type);
    TESK_TRACE(JniCommon, Debug, "threaduid:%u , fattsuid:%u", GetThreadLocalUid(start.client),
               attr.uid);
    jobject status = nullptr;
    if (name != nullptr) {
      // The global prefix ends in "/": the path joins it without its own.
      const char *relative = full.c_str() + (full[0] == '/' ? 1 : 0);
      status = createJNIFileStatus(env, start.client, name, attr,
                                   JniGlobalClass(GlobalClass::kFileStatus), target,
                                   globalPaths != JNI_FALSE, relative, pass);
    }
    if (status == nullptr) {
      ClearPendingException(env);
      TraceLongText(true, "readdirplus failed, could not create JNIFileStatus object for %s",
                    full.c_str());
    } else {
      env->SetObjectArrayElement(array, static_cast<jsize>(i), status);
      env->DeleteLocalRef(status);
    }
    if (name != nullptr) env->DeleteLocalRef(name);
    if (target != nullptr) env->DeleteLocalRef(target);
  }
  TraceLongText(false, " -- Exit JNI readdirplus -- %s", start.text.get());
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return array;
}

}  // extern "C"
