// Native hooks of com.tesk.jnitest.ThreadUserHooks (see ThreadUserHooks.java).
#include "com_tesk_jnitest_ThreadUserHooks.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "jni/jni_thread_user.h"
#include "platform/trace.h"

using namespace tesk;

namespace {

// What the library writes to standard error while `fn` runs (trace lines
// flushed first).
template <typename Fn>
std::string StderrOf(Fn fn) {
  fflush(stderr);
  FILE *sink = tmpfile();
  // Descriptor 2 is duplicated before it is replaced, since this copy is the one way back to the
  // real standard error once dup2 has pointed 2 at the temporary file.
  const int saved = dup(2);
  dup2(fileno(sink), 2);
  fn();
  // Trace lines still buffered must be written out while descriptor 2 points at the file; flushed
  // after the restore they would land on the real standard error and be missing from the text.
  if (GTrace *trace = CurrentTrace()) trace->FlushAll(true, true);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // The writes through descriptor 2 moved the file offset that `sink` shares, so reading has to go
  // back to the start first.
  rewind(sink);
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, got);
  fclose(sink);
  return text;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_ThreadUserHooks_setThreadUser(JNIEnv *env, jclass,
                                                                          jlong client,
                                                                          jobject user) {
  return jni::SetThreadUser(env, reinterpret_cast<FennClient *>(client), user);
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_ThreadUserHooks_setThreadUserFromCredentials(
    JNIEnv *env, jclass, jlong client, jlong uid, jintArray groups) {
  // A null array passes null credentials on, while an empty array still builds credentials that
  // hold the uid and no groups.
  if (groups == nullptr) return jni::SetThreadUser(reinterpret_cast<FennClient *>(client), nullptr);
  fs::CredentialsMsg creds;
  // Java has no unsigned int, so the uid comes as a long and its low 32 bits are kept: 4294967295
  // arrives intact.
  creds.set_uid(static_cast<uint32_t>(uid));
  const jsize count = env->GetArrayLength(groups);
  jint *ids = env->GetIntArrayElements(groups, nullptr);
  for (jsize i = 0; i < count; ++i) creds.add_gids(static_cast<uint32_t>(ids[i]));
  // The ids were only read, so JNI_ABORT releases them without copying anything back.
  env->ReleaseIntArrayElements(groups, ids, JNI_ABORT);
  return jni::SetThreadUser(reinterpret_cast<FennClient *>(client), &creds);
}

JNIEXPORT jstring JNICALL Java_com_tesk_jnitest_ThreadUserHooks_setThreadUserLines(
    JNIEnv *env, jclass, jlong client, jobject user) {
  int result = 0;
  const std::string lines = StderrOf(
      [&] { result = jni::SetThreadUser(env, reinterpret_cast<FennClient *>(client), user); });
  // The result stands before the first '|', as in "0|" when nothing was written; the captured text
  // may itself hold more bars or newlines.
  return env->NewStringUTF((std::to_string(result) + "|" + lines).c_str());
}

JNIEXPORT jlong JNICALL Java_com_tesk_jnitest_ThreadUserHooks_threadUid(JNIEnv *, jclass) {
  const ThreadUserInfo *info = ThreadUser();
  return info != nullptr ? static_cast<jlong>(info->uid) : -1;
}

JNIEXPORT jintArray JNICALL Java_com_tesk_jnitest_ThreadUserHooks_threadGroups(JNIEnv *env,
                                                                               jclass) {
  const ThreadUserInfo *info = ThreadUser();
  // A thread without a user and a user without groups both give an empty array, so threadUid is
  // what tells them apart.
  const jsize count = info != nullptr ? static_cast<jsize>(info->gids.size()) : 0;
  jintArray groups = env->NewIntArray(count);
  if (count > 0) {
    // The bits are copied unchanged, so a group id above 2147483647 shows up negative in Java.
    env->SetIntArrayRegion(groups, 0, count, reinterpret_cast<const jint *>(info->gids.data()));
  }
  return groups;
}

JNIEXPORT jint JNICALL Java_com_tesk_jnitest_ThreadUserHooks_threadMessageLength(JNIEnv *,
                                                                                jclass) {
  const ThreadUserInfo *info = ThreadUser();
  return info != nullptr && info->hasBytes ? static_cast<jint>(info->userBytes.size()) : 0;
}

}  // extern "C"
