// Natives of the security policies: names and ids translated through the
// client's policy caches, the policies the client has cached, and the
// walks that add, set, take away or print the policies of a path or of
// every entry below it.
#include "com_tesk_fs_jni_TeskClient.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/security_policies.h"
#include "cidcache/policy_caches.h"
#include "fs/client/fenn_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_policy_walks.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

const char *TrueFalse(jboolean value) { return value == JNI_TRUE ? "TRUE" : "FALSE"; }

// Negative codes are turned positive before they are stored, so -22 reaches Java as 22. On
// success, or when the caller passed no result object, nothing is written, and an existing result
// keeps what it held before the call.
void Report(JNIEnv *env, int error, jobject result) {
  if (error != 0 && result != nullptr) {
    SetJniResultError(env, error < 0 ? -error : error, result, nullptr, nullptr);
  }
}

// The n-th name of a comma-separated list (empty pieces skipped).
std::string NameAt(const char *names, int index) {
  const std::string list(names);
  int at = 0;
  size_t start = 0;
  // `start` equals the list's size after a trailing comma, which leaves one last empty piece to
  // skip. After an ordinary last name it is size + 1, and that ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    // `at` advances for non-empty pieces only. With "a,,b" and index 1, "a" raises it to 1, the
    // gap between the commas is passed over, and "b" is returned. An index beyond the last name
    // gives an empty string.
    if (comma > start && at++ == index) return list.substr(start, comma - start);
    start = comma + 1;
  }
  return std::string();
}

// One walk native after its arguments were read: the path (22 when
// empty), the caller's identity, then the walk; its failure is logged with
// `native`'s name.
struct PolicyWalk {
  const char *native;
  DirWalkCallback::Function callback;
  // Its enter, exit and failure lines as single records (DEBUG, ERROR)
  // rather than trace pieces.
  bool records = false;
};

int Walk(JNIEnv *env, FennClient *client, jobject user, const char *path,
         const PolicyWalk &walk, PolicyWalkData *data, jboolean recursive) {
  // The identity is set before the walk starts. When that fails, no entry is visited, and the
  // error is returned without the failure line written further down.
  if (const int error = SetThreadUser(env, client, user)) return error;
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr) return kInvalid;
  const int status = RunPolicyWalk(ops, path, walk.callback, data, recursive == JNI_TRUE);
  // The status tested here may come from a single entry: `RunPolicyWalk` returns the first
  // callback failure even when the walk went on to the end. The line therefore names the starting
  // path, not the entry that failed.
  if (status != 0 && walk.records) {
    char line[512];
    // `snprintf` cuts the line at 511 characters, so a very long path loses its tail and the error
    // text after it instead of overrunning the buffer.
    std::snprintf(line, sizeof line, "%s failed for dir %s, error = %s(%d)", walk.native, path,
                  ApiCommonErrorString(status), status);
    TESK_TRACE(JniCommon, Error, "%s", line);
  } else if (status != 0) {
    TraceLongText(true, "%s failed for dir %s, error = %s(%d)", walk.native, path,
                  ApiCommonErrorString(status), status);
  }
  return status;
}

// The natives that take a list of ids: add (a list required), set (an
// empty list clears) and remove (a list required).
jint IdListWalk(JNIEnv *env, jlong handle, jstring pathText, jintArray idArray,
                jboolean recursive, jobject user, const PolicyWalk &walk, bool emptyAllowed) {
  // The checks run from cheap to costly: path text, path length, id list, duplicates. Only when
  // all of them leave `status` at 0 does the walk begin, so a refused argument changes no entry in
  // the tree.
  Utf8 path(env, pathText);
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s failed: Could not get %s", walk.native,
               std::strcmp(walk.native, "addsecuritypolicies") == 0 ? "name" : "path");
    return kInvalid;
  }
  if (walk.records) {
    TESK_TRACE(JniCommon, Debug, "Enter JNI %s: path %s recursive %s", walk.native, path.get(),
               TrueFalse(recursive));
  } else {
    TraceLongText(false, "Enter JNI %s: path %s recursive %s", walk.native, path.get(),
                  TrueFalse(recursive));
  }
  jint status = 0;
  // `data` lives on this stack frame and is lent to the walk, which ends before the function
  // returns. Its `ids` stay empty unless the sort below fills them, and an empty list is what
  // tells the set callback to clear an entry.
  PolicyWalkData data;
  const std::vector<uint32_t> ids = IntsOf(env, idArray);
  if (path.size() == 0) {
    TESK_TRACE(JniCommon, Error, "%s failed, invalid path, path length of 0", walk.native);
    status = kInvalid;
  } else if (idArray == nullptr || (ids.empty() && !emptyAllowed)) {
    // A null array is refused even where an empty one is allowed, so clearing policies takes an
    // explicit array of length zero.
    TESK_TRACE(JniCommon, Error, "%s, no input policy ids given", walk.native);
    status = kInvalid;
  } else if (ids.empty()) {
    // Every entry walked loses its policies.
    TESK_TRACE(JniCommon, Debug, "%s Set composite id 0", walk.native);
  } else {
    // The walk callbacks merge and search these ids as an ascending list, so they must be sorted
    // first. Input 5, 3, 5 becomes 3, 5, 5, is answered with 22 for the repeated 5, and the walk
    // is skipped.
    status = sortAndCheckDuplicatePolicies(ids.data(), static_cast<int>(ids.size()), &data.ids);
  }
  if (status == 0) {
    status = Walk(env, ClientOf(handle), user, path.get(), walk, &data, recursive);
  }
  // Reached on argument errors too, so an enter line is followed by its exit line whatever the
  // status.
  if (walk.records) {
    TESK_TRACE(JniCommon, Debug, "Exit JNI %s: path %s ", walk.native, path.get());
  } else {
    TraceLongText(false, "Exit JNI %s: path %s ", walk.native, path.get());
  }
  return status;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_addsecuritypolicies(
    JNIEnv *env, jobject, jlong handle, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  // Here the enter, exit and failure lines are written as single records, and an empty list is
  // refused because it would add nothing.
  return IdListWalk(env, handle, path, ids, recursive, user,
                    {"addsecuritypolicies", AddSecurityPoliciesCb, true}, false);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_setsecuritypolicies(
    JNIEnv *env, jobject, jlong handle, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  // The final `true` lets an empty list through, which makes this the native that strips policies
  // from a path or tree.
  return IdListWalk(env, handle, path, ids, recursive, user,
                    {"setsecuritypolicies", SetSecurityPoliciesCb}, true);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_removesecuritypolicies(
    JNIEnv *env, jobject, jlong handle, jstring path, jintArray ids, jboolean recursive,
    jobject user) {
  // An empty list is refused here as it is for adding; clearing everything goes through the set
  // native.
  return IdListWalk(env, handle, path, ids, recursive, user,
                    {"removesecuritypolicies", RemoveSecurityPoliciesCb}, false);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_printsecuritypolicies(
    JNIEnv *env, jobject, jlong handle, jstring pathText, jboolean recursive, jobject user) {
  Utf8 path(env, pathText);
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "printsecuritypolicies failed: Could not get name");
    return kInvalid;
  }
  TraceLongText(false, "printsecuritypolicies: name %s ", path.get());
  if (path.size() == 0) {
    TESK_TRACE(JniCommon, Error,
               "printsecuritypolicies failed, invalid path, path name length of 0");
    return kInvalid;
  }
  // Printing needs no ids, so `data` serves only to carry the first failure back to
  // `RunPolicyWalk`.
  PolicyWalkData data;
  return Walk(env, ClientOf(handle), user, path.get(),
              {"printsecuritypolicies", PrintSecurityPoliciesCb}, &data, recursive);
}

JNIEXPORT jintArray JNICALL Java_com_tesk_fs_jni_TeskClient_getsecuritypolicyids(
    JNIEnv *env, jobject, jlong handle, jstring namesText, jobject result, jobject user) {
  Utf8 names(env, namesText);
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getsecuritypolicyids %s -- ",
             names.get() != nullptr ? names.get() : "(nil)");
  int error = 0;
  jintArray out = nullptr;
  if (names.get() == nullptr || names.size() == 0) {
    TESK_TRACE(JniCommon, Error, "getsecuritypolicies failed, invalid name, name length of 0");
    error = kInvalid;
  } else if ((error = SetThreadUser(env, ClientOf(handle), user)) == 0) {
    std::vector<uint32_t> ids;
    int count = 0;
    error = ApiCommonGetSecurityPolicyIds(ClientOf(handle), names.get(), &ids, &count);
    // `count` doubles as the index of the name that failed. For "a,b,c" with "b" unknown it is 1:
    // `NameAt` picks "b" for the log line, and the array below holds just the id of "a". The
    // caller gets both that array and the error.
    if (error != 0) {
      TESK_TRACE(JniCommon, Debug, "getsecuritypolicies failed for name %s with %s(%lld)",
                 NameAt(names.get(), count).c_str(), ApiCommonErrorString(error),
                 static_cast<long long>(error));
    }
    // After a failure: the ids of the names before the failing one.
    if (count > 0) {
      out = NewInts(env, ids.data(), static_cast<size_t>(count));
      // JNI forbids most calls while an exception is pending, and `Report` may still have to write
      // to the result object, so the exception is cleared first.
      if (out == nullptr) ClearPendingException(env);
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getsecuritypolicyids -- ");
  Report(env, error, result);
  return out;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getsecuritypolicynames(
    JNIEnv *env, jobject, jlong handle, jintArray idArray, jobject result, jobject user) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getsecuritypolicynames -- ");
  jstring out = nullptr;
  int error = 0;
  if (idArray == nullptr) {
    TESK_TRACE(JniCommon, Debug, "getsecuritypolicynames failed, no policy ids given");
    error = kInvalid;
  } else if ((error = SetThreadUser(env, ClientOf(handle), user)) == 0) {
    const std::vector<uint32_t> ids = IntsOf(env, idArray);
    std::string names;
    int named = 0;
    error = ApiCommonGetSecurityPolicyNames(ClientOf(handle), ids.data(),
                                            static_cast<int>(ids.size()), &names, &named);
    // `named` counts the resolved ids and so points at the one that failed. The bound is tested
    // because a failure after the last id would make it an index past the end.
    if (error != 0 && named < static_cast<int>(ids.size())) {
      TESK_TRACE(JniCommon, Debug, "getsecuritypolicies failed with %s(%lld) for id:%d",
                 ApiCommonErrorString(error), static_cast<long long>(error),
                 static_cast<int>(ids[static_cast<size_t>(named)]));
    }
    // The names resolved so far, also after a failure.
    out = env->NewStringUTF(names.c_str());
    // The exception from a failed string creation must not be pending when `Report` makes its own
    // JNI calls.
    if (out == nullptr) ClearPendingException(env);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getsecuritypolicynames -- ");
  Report(env, error, result);
  return out;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_getsecuritypolicyinfo(
    JNIEnv *env, jobject, jlong handle, jobject result, jobject user) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getsecuritypolicyinfo --");
  FennClient *client = ClientOf(handle);
  int error = SetThreadUser(env, client, user);
  // After an identity error the cache is not consulted; `entries` is then empty, both branches
  // below are passed over, and the call returns null with the error reported. An empty or absent
  // cache also returns null, but with error 0.
  PolicyNameToIdCache *cache = error == 0 ? client->GetPolicyNameToIdCache() : nullptr;
  // One copy read under the cache's lock: the array holds exactly what
  // the cache held at that moment.
  const std::vector<std::pair<std::string, uint32_t>> entries =
      cache != nullptr ? cache->Entries() : std::vector<std::pair<std::string, uint32_t>>();
  const TeskSecurityPolicyFieldsInfo *info = nullptr;
  jobjectArray out = nullptr;
  // The class and constructor are needed only when there is something to build, so they are
  // fetched after the emptiness test.
  if (!entries.empty() && (info = GetTeskSecurityPolicyFieldsInfo(env)) == nullptr) {
    error = kInvalid;
  } else if (!entries.empty()) {
    out = env->NewObjectArray(static_cast<jsize>(entries.size()), info->cls, nullptr);
    if (out == nullptr) {
      TESK_TRACE(JniCommon, Error,
                 "getsecuritypolicyinfo failed, could not create TeskSecurityInfo array");
      error = kNoMemory;
    }
    // Setting `out` to null inside the body is what ends the loop after a failure, which keeps the
    // clean-up of `name` at the bottom common to both outcomes.
    for (size_t i = 0; out != nullptr && i < entries.size(); ++i) {
      jstring name = env->NewStringUTF(entries[i].first.c_str());
      jobject policy = name != nullptr
                           ? env->NewObject(info->cls, info->ctor,
                                            static_cast<jint>(entries[i].second), name)
                           : nullptr;
      if (policy == nullptr) {
        TESK_TRACE(JniCommon, Error,
                   name == nullptr
                       ? "getsecuritypolicyinfo failed, could not create java string object"
                       : "getsecuritypolicyinfo failed, could not create TeskSecurityInfo java "
                         "object");
        // The result is all or nothing: one entry that cannot be built discards the array, so Java
        // does not receive one with null slots at its end.
        env->DeleteLocalRef(out);
        out = nullptr;
        error = kNoMemory;
      } else {
        env->SetObjectArrayElement(out, static_cast<jsize>(i), policy);
        // The array now holds its own reference. Without this and the matching release of `name`,
        // each entry would leave two local references behind until the native returns, and a large
        // cache could exhaust the local reference table.
        env->DeleteLocalRef(policy);
      }
      if (name != nullptr) env->DeleteLocalRef(name);
    }
    // A failed allocation above leaves an exception pending; it is cleared so that the failure
    // reaches Java as a code through `Report`.
    ClearPendingException(env);
  }
  Report(env, error, result);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getsecuritypolicyinfo --");
  return out;
}

}  // extern "C"
