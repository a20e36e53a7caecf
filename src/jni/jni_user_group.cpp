// Natives of com.tesk.security.UnixUserGroupHelper: user and group
// identities through the resolvers (system first, then the location
// server of the default cluster; the process's own name from the system
// alone). A failure is a java.lang.SecurityException with a fixed message
// and a neutral result; an unknown name is never answered with some other
// identity.
#include "com_tesk_security_UnixUserGroupHelper.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hdfs/default_cluster_identity.h"
#include "jni/jni_strings.h"
#include "jni/jni_user_group.h"
#include "platform/error_numbers.h"
#include "security/user_group_resolution.h"

namespace tesk {
namespace jni {
namespace {

// Throwing through JNI only marks the exception pending and the native code runs on, so each
// caller returns its neutral value (-1 or null) right after this.
void ThrowSecurityException(JNIEnv *env, const char *message) {
  Throw(env, "java/lang/SecurityException", message);
}

// Takes ownership of heap text from a resolver. NewStringUTF copies it, so it is freed here on
// both outcomes; if the copy fails, the null goes back to Java with the JVM's own exception
// pending.
jstring TakeText(JNIEnv *env, char *text) {
  jstring value = env->NewStringUTF(text);
  std::free(text);
  return value;
}

}  // namespace

// Throws no SecurityException itself, unlike the natives below: the caller has to act on the code.
// The name is read first, so a null string returns before the default cluster is touched.
int ResolveJavaUserIds(JNIEnv *env, jstring name, uint32_t *uid, uint32_t *gid) {
  Utf8 text(env, name);
  if (!text.get()) return -1;
  UseDefaultClusterForIdentities();
  return ResolveUserIds(text.get(), uid, gid);
}

}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_security_UnixUserGroupHelper_getUserId(JNIEnv *env, jclass,
                                                                           jstring user_name) {
  UseDefaultClusterForIdentities();
  Utf8 name(env, user_name);
  if (!name.get()) {
    ThrowSecurityException(env, "Missing username");
    return -1;
  }
  uint32_t uid = 0;
  if (ResolveUserUid(name.get(), &uid) != 0) {
    ThrowSecurityException(env, "Unknown username");
    return -1;
  }
  // Java has no unsigned int, so an id above 2147483647 arrives negative: 4294967294 is returned
  // as -2. The cast in getUsername turns -2 back into the same uid.
  return static_cast<jint>(uid);
}

JNIEXPORT jstring JNICALL Java_com_tesk_security_UnixUserGroupHelper_getUsername(JNIEnv *env,
                                                                                 jclass, jint uid) {
  UseDefaultClusterForIdentities();
  char *name = ResolveUserName(static_cast<uint32_t>(uid));
  if (!name) {
    ThrowSecurityException(env, "Unknown uid");
    return nullptr;
  }
  return TakeText(env, name);
}

JNIEXPORT jint JNICALL Java_com_tesk_security_UnixUserGroupHelper_getGroupId(JNIEnv *env, jclass,
                                                                            jstring group_name) {
  UseDefaultClusterForIdentities();
  // Null is tested before the conversion so that it gets its own message; "Missing groupname"
  // below then means a string whose text could not be read.
  if (!group_name) {
    ThrowSecurityException(env, "Missing group name");
    return -1;
  }
  Utf8 name(env, group_name);
  if (!name.get()) {
    ThrowSecurityException(env, "Missing groupname");
    return -1;
  }
  uint32_t gid = 0;
  if (ResolveGroupId(name.get(), &gid) != 0) {
    ThrowSecurityException(env, "Unknown groupname");
    return -1;
  }
  return static_cast<jint>(gid);
}

JNIEXPORT jstring JNICALL Java_com_tesk_security_UnixUserGroupHelper_getGroupname(JNIEnv *env,
                                                                                 jclass, jint gid) {
  UseDefaultClusterForIdentities();
  char *name = ResolveGroupName(static_cast<uint32_t>(gid));
  if (!name) {
    ThrowSecurityException(env, "Unknown gid");
    return nullptr;
  }
  return TakeText(env, name);
}

// Resolves the primary group first, then builds the list from the system, and asks the location
// server only when the system fails for a reason other than an unknown user.
JNIEXPORT jintArray JNICALL Java_com_tesk_security_UnixUserGroupHelper_getGroups(JNIEnv *env,
                                                                                jclass,
                                                                                jstring user_name) {
  UseDefaultClusterForIdentities();
  Utf8 name(env, user_name);
  if (!name.get()) {
    ThrowSecurityException(env, "Missing username");
    return nullptr;
  }
  // A user the location server knows by uid alone has no primary group to
  // start a list from: it counts as unknown here.
  uint32_t primary = 0xffffffffu;
  // Two separate tests: the lookup can succeed and still leave primary at the marker 0xffffffff it
  // was set to above. The uid is not needed, hence the null pointer.
  if (ResolveUserIds(name.get(), nullptr, &primary) != 0 || primary == 0xffffffffu) {
    ThrowSecurityException(env, "Unknown username");
    return nullptr;
  }
  std::vector<uint32_t> ids;
  const int found = SystemGroupList(name.get(), primary, &ids);
  // No entry is a final answer and ends the call here. Any other non-zero result falls through to
  // the location server, while 0 skips that query through the short-circuit below.
  if (found == -kNoEntry) {
    ThrowSecurityException(env, "Unknown username");
    return nullptr;
  }
  if (found != 0 && LocationServerGroupList(name.get(), &ids) != 0) {
    ThrowSecurityException(env, "Unknown username given");
    return nullptr;
  }
  return NewInts(env, ids.data(), ids.size());
}

// Asks the system alone, so unlike the other group natives it does not select the default cluster
// first.
JNIEXPORT jobjectArray JNICALL Java_com_tesk_security_UnixUserGroupHelper_getGroupInfo(
    JNIEnv *env, jclass, jstring group_name) {
  if (!group_name) {
    ThrowSecurityException(env, "Missing group name");
    return nullptr;
  }
  Utf8 name(env, group_name);
  if (!name.get()) {
    ThrowSecurityException(env, "Missing groupname");
    return nullptr;
  }
  std::vector<std::string> members;
  if (SystemGroupMembers(name.get(), &members) != 0) {
    ThrowSecurityException(env, "Unknown groupname");
    return nullptr;
  }
  // A known group without members gives null with no exception pending, not an empty array. A Java
  // caller must therefore check for null even when nothing was thrown.
  if (members.empty()) return nullptr;
  jclass string_class = env->FindClass("java/lang/String");
  if (!string_class) return nullptr;
  jobjectArray result =
      env->NewObjectArray(static_cast<jsize>(members.size()), string_class, nullptr);
  env->DeleteLocalRef(string_class);
  // The result test covers a failed array allocation: the loop is skipped and null is returned
  // with the JVM's exception still pending.
  for (size_t i = 0; result && i < members.size(); ++i) {
    jstring member = env->NewStringUTF(members[i].c_str());
    if (!member) return nullptr;
    env->SetObjectArrayElement(result, static_cast<jsize>(i), member);
    // Each string is a local reference that would otherwise live until the native returns. A group
    // with thousands of members could then exhaust the local reference table; the array keeps the
    // string alive.
    env->DeleteLocalRef(member);
  }
  return result;
}

JNIEXPORT jstring JNICALL
Java_com_tesk_security_UnixUserGroupHelper_getLoggedinUsername(JNIEnv *env, jclass) {
  // The effective uid, not the real one, decides the name, so after a successful setUID this
  // reports the new user.
  char *name = SystemUserName(static_cast<uint32_t>(geteuid()));
  if (!name) {
    ThrowSecurityException(env, "Cannot get username for the process");
    return nullptr;
  }
  return TakeText(env, name);
}

JNIEXPORT void JNICALL Java_com_tesk_security_UnixUserGroupHelper_setUID(JNIEnv *env, jclass,
                                                                        jstring user_name) {
  UseDefaultClusterForIdentities();
  Utf8 name(env, user_name);
  if (!name.get()) {
    ThrowSecurityException(env, "Missing username");
    return;
  }
  uint32_t uid = 0;
  if (ResolveUserUid(name.get(), &uid) != 0) {
    ThrowSecurityException(env, "Unknown username");
    return;
  }
  // Acts on the whole process, not just the calling thread. For a root process it replaces the
  // real, effective and saved ids together, so the change cannot be undone. On failure the ids
  // stay as they were and Java gets the exception.
  if (setuid(static_cast<uid_t>(uid)) != 0)
    ThrowSecurityException(env, "Cannot setuid for the process");
}

}  // extern "C"
