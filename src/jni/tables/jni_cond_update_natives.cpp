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
#include "platform/error_numbers.h"
#include "platform/log_escape.h"
#include "platform/trace.h"
#include "table/table_handle.h"
#include "table/update/cond_update.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

enum class CondOp { kCheckAndMutate, kCheckAndReplaceOrDelete, kUpdateRecord };

#define TESK_FID_ARGS(f) \
  (unsigned long long)(f).cid, (unsigned long long)(f).cinum, (unsigned long long)(f).uniq

void LogBadKey(CondOp op, const PlainFid &fid, bool direct, const BufferBytes::KeyShape &shape) {
  switch (op) {
    case CondOp::kCheckAndMutate:
      if (direct) {
        TESK_TRACE(JniCommon, Error,
                   "Invalid key for checkAndMutate operation %llu.%llu.%llu -%p/%lld",
                   TESK_FID_ARGS(fid), shape.address, shape.capacity);
      } else {
        TESK_TRACE(JniCommon, Error,
                   "Invalid key for checkAndMutate operation %llu.%llu.%llu - %lld",
                   TESK_FID_ARGS(fid), shape.length);
      }
      return;
    case CondOp::kCheckAndReplaceOrDelete:
      if (direct) {
        TESK_TRACE(JniCommon, Error,
                   "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %p/%lld",
                   TESK_FID_ARGS(fid), shape.address, shape.capacity);
      } else {
        TESK_TRACE(JniCommon, Error,
                   "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %lld",
                   TESK_FID_ARGS(fid), shape.length);
      }
      return;
    case CondOp::kUpdateRecord:
      if (direct) {
        TESK_TRACE(JniCommon, Error,
                   "Invalid key for updateRecord operation %llu.%llu.%llu - %p/%lld",
                   TESK_FID_ARGS(fid), shape.address, shape.capacity);
      } else {
        TESK_TRACE(JniCommon, Error, "Invalid key for updateRecord operation %llu.%llu.%llu - %lld",
                   TESK_FID_ARGS(fid), shape.length);
      }
      return;
  }
}

void LogKey(CondOp op, const CondBytes &key) {
  char escaped[128];
  EscapeBytesForLog(key.data, key.length, escaped, sizeof escaped);
  switch (op) {
    case CondOp::kCheckAndMutate:
      TESK_TRACE(JniCommon, Debug, "CheckAndMutate Key key=%s", escaped);
      return;
    case CondOp::kCheckAndReplaceOrDelete:
      TESK_TRACE(JniCommon, Debug, "CheckAndReplaceOrDelete key=%s", escaped);
      return;
    case CondOp::kUpdateRecord:
      TESK_TRACE(JniCommon, Debug, "updateRecord key=%s", escaped);
      return;
  }
}

// One conditional update after the native's own checks: the key, the
// records of `records` (null: empty ones), the projection bytes and the
// condition.
int SendUpdate(JNIEnv *env, const JavaTable &t, CondOp op, jobject key, jobjectArray records,
               jintArray familyIds, jbyteArray rowConstraint, jobject condition,
               jboolean flushFirst, bool deleteRow, bool mutate, TeskJniUpdateAndGet *outcome) {
  const PlainFid fid = t.table->fid();
  BufferBytes buffers(env);
  CondBytes keyBytes;
  BufferBytes::KeyShape shape;
  if (key == nullptr || !buffers.Key(key, &keyBytes, &shape)) {
    LogBadKey(op, fid, buffers.direct(), shape);
    return -kInvalid;
  }
  const jsize n = familyIds != nullptr ? env->GetArrayLength(familyIds) : 0;
  const jsize recordCount = records != nullptr ? env->GetArrayLength(records) : n;
  if (recordCount != n) {
    if (op == CondOp::kCheckAndReplaceOrDelete) {
      TESK_TRACE(JniCommon, Error,
                 "Invalid list of family ids - expected%lld, but familyList has %lld",
                 (long long)recordCount, (long long)n);
    } else {
      TESK_TRACE(JniCommon, Error,
                 "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
                 (long long)recordCount, (long long)n);
    }
    return -kInvalid;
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
      TESK_TRACE(JniCommon, Error, "Invalid mutation for update operation %llu.%llu.%llu - %lld",
                 TESK_FID_ARGS(fid), (long long)backing);
      return -kInvalid;
    }
  }
  CondBytes conditionBytes;
  if (condition != nullptr) {
    jsize backing = 0;
    if (!buffers.Record(condition, &conditionBytes, &backing)) {
      if (op == CondOp::kCheckAndReplaceOrDelete) {
        TESK_TRACE(
            JniCommon, Error,
            "Invalid condition for checkAndReplaceDec operation %llu.%llu.%llu - %lld isDel=%lld",
            TESK_FID_ARGS(fid), (long long)backing, (long long)deleteRow);
      } else {
        TESK_TRACE(JniCommon, Error,
                   "Invalid mutation for update operation %llu.%llu.%llu - %lld",
                   TESK_FID_ARGS(fid), (long long)backing);
      }
      return -kInvalid;
    }
  }
  LogKey(op, keyBytes);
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
    return -kInvalid;
  }
  if (!t.isJson()) {
    TESK_TRACE(JniCommon, Error, "%s not supported for non-json table %s", nonJsonText, t.path());
    return -kOwnerDead;
  }
  return 0;
}

int BackgroundAndUser(JNIEnv *env, const JavaTable &t, jobject user) {
  if (t.table->CheckBackgroundError() != 0) return -kEio;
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
  const int rc = SendUpdate(env, t, CondOp::kCheckAndMutate, key, records, familyIds,
                            rowConstraint, condition, flushFirst, false, true, &outcome);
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
    return -kInvalid;
  }
  if (int rc = BackgroundAndUser(env, t, user)) return rc;
  const int rc = SendUpdate(env, t, CondOp::kCheckAndReplaceOrDelete, key, records, familyIds,
                            rowConstraint, condition, flushFirst, isDelete, false, &outcome);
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
  {
    const PlainFid fid = t.table->fid();
    TESK_TRACE(JniCommon, Debug, "-- Enter JNI updateRecord -- table %s, fid = %llu.%llu.%llu",
               t.path(), TESK_FID_ARGS(fid));
  }
  const int rc = SendUpdate(env, t, CondOp::kUpdateRecord, key, records, familyIds,
                            rowConstraint, nullptr, flushFirst, false, true, &outcome);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI updateRecord for %s, fid = %s err=%lld", t.path(),
             t.fid(), (long long)rc);
  return rc;
}

}  // extern "C"
