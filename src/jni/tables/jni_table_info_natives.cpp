// Table metadata of TeskTableTools: flushing buffered puts, family names
// and ids, the last update time, the serialised schema and the
// secondary-index flag.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <cstdlib>
#include <string>

#include "jni/jni_support.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/table_handle.h"
#include "table/table_layer.h"

using namespace tesk;
using namespace tesk::jni;

extern "C" {

// A nonzero return from CheckBackgroundError ends the call before a new flush is started, so Java
// hears of the earlier failure first. The stale check follows both error sources: a 116 from
// either the background check or the flush drops the cached path before the code goes back to
// Java.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_FlushPuts(JNIEnv *, jclass,
                                                                     jlong client, jlong table) {
  const JavaTable t = CheckJavaTable(client, table);
  // Only a table handed to Java is touched.
  if (!t.ok()) return kInvalid;
  if (const int background = t.table->CheckBackgroundError()) {
    ForgetIfStale(t, background);
    return background;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI FlushPuts -- table %s", t.path());
  const int result = ApiCommonFlushPuts(t.client, t.table);
  ForgetIfStale(t, result);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI FlushPuts -- table %s", t.path());
  return result;
}

// The id is the return value while errors travel in resultObj, so a returned 0 must be read
// together with resultObj. A null familyName does not stop the call: name stays empty and the
// lookup runs with an empty string.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetColumnFamilyId(
    JNIEnv *env, jclass, jlong client, jlong table, jstring familyName, jobject resultObj) {
  std::string name;
  if (familyName != nullptr) {
    const char *chars = env->GetStringUTFChars(familyName, nullptr);
    if (chars != nullptr) {
      // The characters are copied so that the JNI buffer can be released at once and no later
      // return has to release it.
      name = chars;
      env->ReleaseStringUTFChars(familyName, chars);
    }
  }
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    SetJniResultError(env, -kInvalid, resultObj, nullptr, nullptr);
    return 0;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI GetColumnFamilyId -- table %s", t.path());
  int32_t id = 0;
  const int error = ApiCommonGetColumnFamilyId(t.client, t.table, name.c_str(), &id);
  if (error != 0) {
    ForgetIfStale(t, error);
    SetJniResultError(env, error, resultObj, nullptr, nullptr);
    // The id is reset after a failed lookup, so that whatever the common layer may have stored in
    // it is not handed to Java.
    id = 0;
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI GetColumnFamilyId -- table %s", t.path());
  return id;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetColumnFamilyName(
    JNIEnv *env, jclass, jlong client, jlong table, jint familyId, jobject resultObj) {
  const JavaTable t = CheckJavaTable(client, table);
  // Tracing ahead of the ok() test works for a refused handle too, because path() then gives
  // "(nil)" instead of reading the table.
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI GetColumnFamilyName -- table %s", t.path());
  if (!t.ok()) {
    SetJniResultError(env, -kInvalid, resultObj, nullptr, nullptr);
    return nullptr;
  }
  char *name = ApiCommonGetColumnFamilyName(t.client, t.table, familyId);
  jstring text = name != nullptr ? env->NewStringUTF(name) : nullptr;
  // NewStringUTF has made its own copy by now, so the C string, which this caller owns, is freed
  // on both outcomes; free accepts null.
  free(name);
  int error = 0;
  // A null text means either that no name was found or that the Java string could not be created.
  // The second case leaves an exception pending, which must be cleared before further JNI calls
  // and would otherwise be thrown on return. Both cases reach Java as kNoEntry in resultObj.
  if (text == nullptr) {
    env->ExceptionClear();
    error = kNoEntry;
    SetJniResultError(env, error, resultObj, nullptr, nullptr);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI GetColumnFamilyName -- table %s, error = %lld",
             t.path(), (long long)error);
  return text;
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetLastUpdateTime(JNIEnv *, jclass,
                                                                              jlong table) {
  // The 0 stands for an absent client: CheckJavaTable then takes the client from the inode itself.
  const JavaTable t = CheckJavaTable(0, table);
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI GetLastUpdateTime -- table %s", t.path());
  if (!t.ok()) return 0;
  const auto time = static_cast<int32_t>(ApiCommonGetLastUpdateTime(t.table));
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI GetLastUpdateTime -- table %s", t.path());
  return time;
}

// Null has three sources here: a refused handle, no bytes from the version comparison, and a
// failed array allocation. A caller holding a schema of knownVersion therefore can't take null
// alone as proof that its copy is current.
JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetSchema(JNIEnv *env, jclass,
                                                                           jlong, jlong table,
                                                                           jlong knownVersion) {
  const JavaTable t = CheckJavaTable(0, table);
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI GetSchema -- table %s", t.path());
  if (!t.ok()) return nullptr;
  std::string bytes;
  t.table->info().GetSchemaBytesIfNewer(static_cast<uint64_t>(knownVersion), &bytes);
  jbyteArray schema = nullptr;
  if (!bytes.empty()) {
    schema = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (schema == nullptr) {
      // A failed NewByteArray leaves an OutOfMemoryError pending; clearing it turns the failure
      // into a null return and a trace line.
      env->ExceptionClear();
      TESK_TRACE(JniCommon, Error, "Failed to allocate jni byte array of size %lld",
                 (long long)bytes.size());
    } else {
      env->SetByteArrayRegion(schema, 0, static_cast<jsize>(bytes.size()),
                              reinterpret_cast<const jbyte *>(bytes.data()));
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI GetSchema -- table %s", t.path());
  return schema;
}

JNIEXPORT jboolean JNICALL Java_com_tesk_fs_jni_TeskTableTools_HasSecondaryIndex(JNIEnv *, jclass,
                                                                                 jlong,
                                                                                 jlong table) {
  const JavaTable t = CheckJavaTable(0, table);
  // The ok() test must stay on the left, since info() is reached through a pointer that is null
  // for a refused handle. Such a handle gives false, the same answer as a table without an index.
  return t.ok() && t.table->info().Flags().hasSecondaryIndex ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
