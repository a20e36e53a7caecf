// Conditional document updates of JSON tables: the Java side has encoded
// the key, one record per family, the condition and the projection; these
// natives collect the bytes, check them and send them in one request.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <string>
#include <vector>

#include "jni/tables/jni_buffer_bytes.h"
#include "jni/tables/jni_increment_row.h"
#include "jni/tables/jni_table_rows.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/table_handle.h"
#include "table/update/cond_update.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// The texts of one native: its name in error lines and its key line.
struct CondCall {
  const char *op;
  const char *keyLine;
};

// One conditional update after the native's own checks: the key, the
// records of `records` (null: empty ones), the projection bytes and the
// condition.

int SendUpdate(JNIEnv *env, const JavaTable &t, const CondCall &call, jobject key,
               jobjectArray records, jintArray familyIds, jbyteArray rowConstraint,
               jobject condition, bool hasCondition, jboolean flushFirst, bool deleteRow,
               bool mutate, TeskJniUpdateAndGet *outcome) {
  BufferBytes buffers(env);
  CondBytes keyBytes;
  std::string shown;
  if (key == nullptr || !buffers.Key(key, &keyBytes, &shown)) {
    TESK_TRACE(JniCommon, Error, "Invalid key for %s operation %s - %s", call.op, t.fid(), shown);
    return -22;
  }
  const jsize n = familyIds != nullptr ? env->GetArrayLength(familyIds) : 0;
  const jsize recordCount = records != nullptr ? env->GetArrayLength(records) : n;
  if (recordCount != n) {
    TESK_TRACE(JniCommon, Error,
               "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
               (long long)recordCount, (long long)n);
    return -22;
  }
  std::vector<jint> ids(static_cast<size_t>(n));
  if (n > 0) env->GetIntArrayRegion(familyIds, 0, n, ids.data());
  const std::string projection = JniBytes(env, rowConstraint);
  std::vector<CondBytes> slices(static_cast<size_t>(n));
  for (jsize i = 0; records != nullptr && i < n; ++i) {
    jobject record = env->GetObjectArrayElement(records, i);
    jsize backing = 0;
    const bool ok = buffers.Record(record, &slices[i], &backing);
    if (record != nullptr) env->DeleteLocalRef(record);
    if (!ok) {
      TESK_TRACE(JniCommon, Error, "Invalid mutation for update operation %s - %lld", t.fid(),
                 (long long)backing);
      return -22;
    }
  }
  CondBytes conditionBytes;
  if (hasCondition && condition != nullptr) {
    jsize backing = 0;
    if (!buffers.Record(condition, &conditionBytes, &backing)) {
      TESK_TRACE(JniCommon, Error, "Invalid condition for %s operation %s - %lld isDel=%lld",
                 call.op, t.fid(), (long long)backing, (long long)deleteRow);
      return -22;
    }
  }
  char escaped[128];
  TESK_TRACE(JniCommon, Debug, "%s key=%s", call.keyLine,
             EscapeBytesForLog(keyBytes.data, keyBytes.length, escaped, sizeof escaped));
  return apiCommonCondUpdateRPC(
      outcome, t.table, t.client, flushFirst, KeyBytes{keyBytes.data, keyBytes.length},
      slices.data(), ids.data(), static_cast<int>(n),
      CondBytes{reinterpret_cast<const uint8_t *>(projection.data()), projection.size()},
      conditionBytes, deleteRow, mutate, false);
}

// Table check, JSON check, background error and user: 0 or the native's
// answer.
int Prepare(const JavaTable &t, const char *op, const char *nonJsonText) {
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation %s on %s", op, t.fid());
    return -22;
  }
  if (!t.isJson()) {
    TESK_TRACE(JniCommon, Error, "%s not supported for non-json table %s", nonJsonText, t.path());
    return -130;
  }
  return 0;
}

int BackgroundAndUser(JNIEnv *env, const JavaTable &t, jobject user) {
  if (t.table->CheckBackgroundError() != 0) return -5;
  return SetTableUser(env, t.client, user);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_CheckAndMutateRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rowConstraint, jobject condition, jboolean flushFirst,
    jobject result, jobject user) {
  TeskJniUpdateAndGet outcome(env, result != nullptr ? env->NewLocalRef(result) : nullptr);
  const JavaTable t = CheckJavaTable(client, table);
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI CheckAndMutate -- table %s, fid = %s", t.path(),
             t.fid());
  if (int rc = Prepare(t, "CheckAndMutate", "CheckAndMutate")) return rc;
  if (int rc = BackgroundAndUser(env, t, user)) return rc;
  const int rc = SendUpdate(env, t, {"checkAndMutate", "CheckAndMutate Key"}, key, records,
                            familyIds, rowConstraint, condition, true, flushFirst, false, true,
                            &outcome);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI CheckAndMutate for %s, fid = %s err=%lld", t.path(),
             t.fid(), (long long)rc);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_CheckAndReplaceOrDeleteRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rowConstraint, jobject condition, jboolean flushFirst,
    jboolean isDelete, jobject result, jobject user) {
  TeskJniUpdateAndGet outcome(env, result != nullptr ? env->NewLocalRef(result) : nullptr);
  const JavaTable t = CheckJavaTable(client, table);
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI CheckAndReplaceOrDeleteRPC -- table %s, fid = %s",
             t.path(), t.fid());
  if (int rc = Prepare(t, "CheckAndReplaceOrDeleteRPC", "CheckAndReplaceOrDeleteRPC")) {
    return rc;
  }
  if (records == nullptr && !isDelete) {
    TESK_TRACE(JniCommon, Error,
               "Invalid empty object being inserted in CheckAndReplace request for table %s",
               t.path());
    return -22;
  }
  if (int rc = BackgroundAndUser(env, t, user)) return rc;
  const int rc = SendUpdate(env, t, {"checkAndReplace/Delete", "CheckAndReplaceOrDelete"},
                            key, records, familyIds, rowConstraint, condition, true, flushFirst,
                            isDelete, false, &outcome);
  TESK_TRACE(JniCommon, Debug,
             "-- Exit JNI CheckAndReplaceOrDeleteRPC for %s, fid = %s err=%lld", t.path(),
             t.fid(), (long long)rc);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_UpdateRecordRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rowConstraint, jboolean flushFirst, jobject result,
    jobject user) {
  TeskJniUpdateAndGet outcome(env, result != nullptr ? env->NewLocalRef(result) : nullptr);
  const JavaTable t = CheckJavaTable(client, table);
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI updateRecord -- table %s,fid = %s fam=%lld",
             t.path(), t.fid(),
             (long long)(familyIds != nullptr ? env->GetArrayLength(familyIds) : 0));
  if (int rc = Prepare(t, "updateRecord", "updateRecord")) return rc;
  if (int rc = BackgroundAndUser(env, t, user)) return rc;
  const int rc = SendUpdate(env, t, {"updateRecord", "updateRecord"}, key, records,
                            familyIds, rowConstraint, nullptr, false, flushFirst, false, true,
                            &outcome);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI updateRecord for %s, fid = %s err=%lld", t.path(),
             t.fid(), (long long)rc);
  return rc;
}

}  // extern "C"
