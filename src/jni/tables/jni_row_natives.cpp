// The row operations of TeskTableTools: gets, puts and deletes,
// increments, appends, check-and-put and update-and-get.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <memory>
#include <string>
#include <vector>

#include "dbfilters.pb.h"
#include "jni/tables/jni_get_scan.h"
#include "jni/tables/jni_increment_row.h"
#include "jni/tables/jni_put_row.h"
#include "jni/tables/jni_table_rows.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/get/api_common_get.h"
#include "table/put/api_common_writes.h"
#include "table/table_handle.h"
#include "table/update/update_and_get.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// The key of a Java row object's "key" field (for the slow-operation line).
std::string FirstKey(JNIEnv *env, jobject row, jfieldID key) {
  auto array = static_cast<jbyteArray>(env->GetObjectField(row, key));
  std::string bytes = JniBytes(env, array);
  if (array != nullptr) env->DeleteLocalRef(array);
  return bytes;
}

// Whether a Java get's projection agrees with its arrays (none: yes).
bool ProjectionValid(JNIEnv *env, jobject get) {
  // A temporary wrapper is built just for this test and is gone on return; the get itself is
  // wrapped separately afterwards.
  TeskJniRowConstraint constraint(
      env, env->GetObjectField(get, GetJniGetFieldsInfo(env, get)->rowConstraint), true);
  return constraint.Valid();
}

// The puts of a Java array, or an empty list with `*missing` set at the
// first null element (the puts made before it are destroyed).
std::vector<ApiCommonPut *> WrapPuts(JNIEnv *env, jobjectArray array, jsize n, bool json,
                                     bool *missing) {
  std::vector<ApiCommonPut *> puts;
  *missing = false;
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(array, i);
    if (element == nullptr) {
      // All or nothing: for {p0, null, p2}, p0 is destroyed and p2 is never fetched. The flag is
      // needed because an empty list alone would also be the answer for n = 0.
      for (ApiCommonPut *put : puts) delete put;
      puts.clear();
      *missing = true;
      break;
    }
    auto *put = new TeskJniPut(env, element);
    put->SetJsonTable(json);
    puts.push_back(put);
  }
  // The caller owns the returned puts and must delete those that no later call takes over.
  return puts;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetRPC(JNIEnv *env, jclass,
                                                                  jlong client, jlong table,
                                                                  jobjectArray gets,
                                                                  jboolean flushFirst,
                                                                  jboolean multiTablet,
                                                                  jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Debug, "JNI GetRPC, Invalid Inode %s", t.fid());
    return -kInvalid;
  }
  // Tested before any row is looked at, so an error already recorded on the table fails the call
  // early.
  if (t.table->CheckBackgroundError() != 0) return kEio;
  // Must come before the table operation; a nonzero code goes back to Java unchanged.
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  // Started after the handle and user checks, so the measured time covers wrapping the rows and
  // the operation itself.
  SlowOpTimer timer;
  // A null array counts as an empty one, and for gets both are errors.
  const jsize n = gets != nullptr ? env->GetArrayLength(gets) : 0;
  if (n == 0) {
    TESK_TRACE(JniCommon, Error, "No rows specified in the get request");
    return -kInvalid;
  }
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI GetRPC -- table %s, numRows = %lld", t.path(),
             (long long)n);
  // The loop takes one local reference per row, while JNI guarantees room for just 16. For 40 gets
  // this asks for 56, leaving 16 for the calls made in between.
  env->EnsureLocalCapacity(n + 16);
  std::vector<ApiCommonGet *> wrapped;
  int result = 0;
  // The first bad element sets `result` and ends the loop, so no later element is fetched.
  for (jsize i = 0; i < n && result == 0; ++i) {
    jobject element = env->GetObjectArrayElement(gets, i);
    if (element == nullptr) {
      // A partial read would look like the whole list's success.
      TESK_TRACE(JniCommon, Error,
                 "Mismatch in number of rows in a get request received for table %s fid %s",
                 t.path(), t.fid());
      result = kInvalid;
    } else if (!ProjectionValid(env, element)) {
      env->DeleteLocalRef(element);
      result = -kInvalid;
    } else {
      wrapped.push_back(new TeskJniGet(env, element));
    }
  }
  // Reached with every get wrapped, or not at all: one bad element means the table is not read for
  // the others either.
  if (result == 0) {
    result = multiTablet ? apiCommonMultiTabletGetRPC(wrapped, flushFirst, t.table, t.client,
                                                      nullptr)
                         : apiCommonGet(wrapped, flushFirst, t.table, t.client, nullptr, false,
                                        true);
    ForgetIfStale(t, result);
    // Fetched again because the loop's references are no longer at hand. The element exists and is
    // not null: n is at least 1 and the loop found no null.
    jobject first = env->GetObjectArrayElement(gets, 0);
    // The key is copied out of Java only when the operation was slow enough to be reported, which
    // spares the normal path the extra JNI calls.
    if (timer.DueMs() >= 0) {
      SlowOperationLine(timer, SlowOperation::kGet, t,
                        FirstKey(env, first, GetJniGetFieldsInfo(env, first)->key));
    }
    env->DeleteLocalRef(first);
  }
  // Runs after a failed loop as well, so gets wrapped before the bad element are freed too. The
  // order is the reverse of their creation.
  for (auto it = wrapped.rbegin(); it != wrapped.rend(); ++it) delete *it;
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI GetRPC -- table %s, error = %lld", t.path(),
             (long long)result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_PutOrDeleteRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobjectArray puts, jboolean block,
    jboolean flush, jboolean rowMut, jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Debug, "JNI PutOrDeleteRPC, Invalid inode%s", t.fid());
    return kInvalid;
  }
  if (t.table->CheckBackgroundError() != 0) return kEio;
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  SlowOpTimer timer;
  // A null array counts as empty, as in GetRPC, but here an empty list is not an error.
  const jsize n = puts != nullptr ? env->GetArrayLength(puts) : 0;
  TESK_TRACE(JniCommon, Debug,
             " -- Enter JNI PutOrDeleteRPC -- table %s, numRows = %lld, block=%lld, flush=%lld, "
             "rowMut=%lld",
             t.path(), (long long)n, (long long)block, (long long)flush, (long long)rowMut);
  // Nothing to write is a success. The checks above have still run, so an empty call can report a
  // table error or a failed user change.
  if (n == 0) {
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld",
               t.path(), 0LL);
    return 0;
  }
  env->EnsureLocalCapacity(n + 16);
  bool missing = false;
  std::vector<ApiCommonPut *> wrapped = WrapPuts(env, puts, n, t.isJson(), &missing);
  // WrapPuts has already destroyed what it made, so there is nothing to free before returning.
  if (missing) {
    TESK_TRACE(JniCommon, Error,
               "PutRowMut failed for table %s, error: Mismatch in number of rows in a put "
               "request received",
               t.path());
    return kInvalid;
  }
  // Counts the leading puts whose ownership passed to the call. It starts at 0 so that a call that
  // takes none leaves them all to be deleted here.
  size_t taken = 0;
  int result = apiCommonPutOrDeleteRPC(wrapped, t.table, t.client, flush, block, rowMut, &taken);
  // With 5 puts and `taken` at 3, puts 3 and 4 are deleted. Puts 0 to 2 now belong to the callee
  // and must not be touched again, not even to read a key for the trace.
  for (size_t i = taken; i < wrapped.size(); ++i) delete wrapped[i];
  // Comes before the closing background check, which may replace `result` with kEio, so that it
  // judges the operation's own code.
  ForgetIfStale(t, result);
  const long long ms = timer.DueMs();
  if (ms >= 0) {
    TESK_TRACE(JniCommon, Error, "PutOrDelete() operation for table %s took %lld ms", t.path(),
               ms);
  }
  // Checked a second time because background work may have failed during the call. It can turn a
  // success into kEio but does not hide an error the call itself returned.
  if (t.table->CheckBackgroundError() != 0 && result == 0) result = kEio;
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld",
             t.path(), (long long)result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_IncrementRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobject increment, jboolean flushFirst,
    jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation IncrementRPC on %s", t.fid());
    return -kInvalid;
  }
  // Tested before the wrapper is built, because NewLocalRef of null gives null and the wrapper
  // would then have no row to read.
  if (increment == nullptr) {
    TESK_TRACE(JniCommon, Error, "Empty increment object received for table %s", t.path());
    return -kInvalid;
  }
  // JSON tables are refused with a code of their own, so this case differs from the -kInvalid of a
  // malformed request.
  if (t.isJson()) {
    TESK_TRACE(JniCommon, Error, "Increment is not allowed on json type table %s", t.path());
    return -kOwnerDead;
  }
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI IncrementRPC -- table %s, fid = %s", t.path(),
             t.fid());
  // The row holds its own reference: the caller's stays the caller's.
  TeskJniIncrement wrapper(env, env->NewLocalRef(increment));
  int result;
  // An increment without deltas is refused without a call to the table. It falls through to the
  // shared exit, so the closing trace is still written.
  if (wrapper.CountDeltas() == 0) {
    TESK_TRACE(JniCommon, Error, "Increment without deltas for table %s", t.path());
    result = -kInvalid;
  } else {
    result = apiCommonIncrementRPC(&wrapper, t.table, t.client, flushFirst);
    ForgetIfStale(t, result);
  }
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI IncrementRPC -- table %s, fid = %s", t.path(),
             t.fid());
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_AppendRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jobject put, jboolean returnValues,
    jboolean flushFirst, jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation AppendRPC on %s", t.fid());
    return -kInvalid;
  }
  if (put == nullptr) {
    TESK_TRACE(JniCommon, Error, "Invalid Append request for table %s", t.path());
    return -kInvalid;
  }
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI AppendRPC -- table %s, fid = %s", t.path(),
             t.fid());
  // The row holds its own reference: the caller's stays the caller's.
  TeskJniPut wrapper(env, env->NewLocalRef(put));
  // Unlike increments, appends are accepted for JSON tables, so the wrapper must learn the table's
  // kind before the call uses it.
  wrapper.SetJsonTable(t.isJson());
  // The same flag goes to the wrapper here and to the call below. The two must agree, or the cells
  // kept would not match what the call is asked to return.
  wrapper.SetKeepCells(returnValues);
  const int result = apiCommonAppendRPC(&wrapper, t.table, t.client, flushFirst, returnValues);
  ForgetIfStale(t, result);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI AppendRPC -- table %s, fid = %s", t.path(), t.fid());
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_CheckAndPutOrDeleteRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jbyteArray row, jboolean hasCheckCode,
    jint checkCode, jbyteArray family, jbyteArray qualifier, jobject put, jboolean flushFirst,
    jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation CheckAndPutOrDeleteRPC on %s", t.fid());
    return -kInvalid;
  }
  // With JSON tables turned away here, the put wrapped below needs no SetJsonTable call, unlike
  // those of the other put operations.
  if (t.isJson()) {
    TESK_TRACE(JniCommon, Error, "CheckAndPutOrDelete not supported for json table %s",
               t.path());
    return -kOwnerDead;
  }
  if (row == nullptr || put == nullptr) {
    TESK_TRACE(JniCommon, Error, "Invalid CheckAndPutOrDelete request for table %s", t.path());
    return -kInvalid;
  }
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI CheckAndPutOrDeleteRPC -- table %s, fid = %s",
             t.path(), t.fid());
  // These strings own the bytes that the KeyBytes below merely point into, so they must stay alive
  // and unchanged until the call has returned.
  const std::string rowBytes = JniBytes(env, row);
  const std::string familyBytes = JniBytes(env, family);
  const std::string qualifierBytes = JniBytes(env, qualifier);
  // Copies nothing: the result is a view of `s`. Passing it a temporary string would leave the
  // view dangling after the statement.
  auto bytesOf = [](const std::string &s) {
    return KeyBytes{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
  };
  const KeyBytes familyKey = bytesOf(familyBytes), qualifierKey = bytesOf(qualifierBytes);
  TeskJniPut wrapper(env, env->NewLocalRef(put));
  // A null family or qualifier goes on as a null pointer, an empty one as a pointer to a key of
  // length 0. The test must look at the Java array, because JniBytes returns an empty string for
  // both.
  const int result = apiCommonCheckAndPutOrDeleteRPC(
      &wrapper, t.table, t.client, flushFirst, checkCode, bytesOf(rowBytes),
      family != nullptr ? &familyKey : nullptr, qualifier != nullptr ? &qualifierKey : nullptr,
      hasCheckCode);
  TESK_TRACE(JniCommon, Debug,
             "-- Exit JNI CheckAndPutOrDeleteRPC table %s, fid = %s err=%lld", t.path(), t.fid(),
             (long long)result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_UpdateAndGetRPC(
    JNIEnv *env, jclass, jlong client, jlong table, jbyteArray row, jboolean useCf,
    jboolean checkLackOfColumn, jobject rowConstraint, jbyteArray filter,
    jobjectArray mutations, jboolean flushFirst, jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation UpdateAndGetRPC on %s", t.fid());
    return -kInvalid;
  }
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  // The order of the tests decides which code is returned when several things are wrong. On a
  // table with a background error a null row gives -kEio here, while a null put in AppendRPC gives
  // -kInvalid.
  if (row == nullptr) {
    TESK_TRACE(JniCommon, Error, "Invalid UpdateAndGet request for table %s, missing row key",
               t.path());
    return -kInvalid;
  }
  // The two kinds of condition exclude each other, so a request carrying both is refused rather
  // than one of them being dropped.
  if (checkLackOfColumn && filter != nullptr) {
    TESK_TRACE(JniCommon, Error,
               "Invalid UpdateAndGet request for table %s, filter should not be set when check "
               "for lack of column",
               t.path());
    return -kInvalid;
  }
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  SlowOpTimer timer;
  const jsize n = mutations != nullptr ? env->GetArrayLength(mutations) : 0;
  TESK_TRACE(JniCommon, Debug,
             " -- Enter JNI UpdateAndGetRPC -- table %s, fid = %s, numRows= %lld, flush=%lld, "
             "useCf=%lld",
             t.path(), t.fid(), (long long)n, (long long)flushFirst, (long long)useCf);
  // Unlike PutOrDeleteRPC, which answers 0 for an empty list, an update without mutations is an
  // error.
  if (n == 0) {
    TESK_TRACE(JniCommon, Debug,
               " -- Exit JNI UpdateAndGetRPC -- table %s, mutation is empty, error = %lld",
               t.path(), -static_cast<long long>(kInvalid));
    return -kInvalid;
  }
  const std::string key = JniBytes(env, row);
  // Built even when rowConstraint is null, but the call below is then given a null pointer instead
  // of this object. A given constraint gets a local reference of its own, separate from the
  // caller's.
  TeskJniRowConstraint constraint(
      env, rowConstraint != nullptr ? env->NewLocalRef(rowConstraint) : nullptr, true);
  // Comes before the puts are wrapped, so this return has no raw pointers to free.
  if (!constraint.Valid()) return -kInvalid;
  std::unique_ptr<std::string> condition;
  // A null pointer stands for no filter; an empty Java array still gives a non-null, empty string,
  // so the call can tell the two apart.
  if (filter != nullptr) condition = std::make_unique<std::string>(JniBytes(env, filter));
  env->EnsureLocalCapacity(n + 16);
  bool missing = false;
  std::vector<ApiCommonPut *> wrapped = WrapPuts(env, mutations, n, t.isJson(), &missing);
  if (missing) {
    TESK_TRACE(JniCommon, Error,
               "UpdateAndGet failed for table %s, error: Mismatch in number of rows in a put "
               "request received",
               t.path());
    return kInvalid;
  }
  // The key, constraint and condition are passed as pointers to locals of this function, which end
  // when it returns.
  const int result = apiCommonUpdateAndGetRPC(
      wrapped, t.table, t.client, flushFirst,
      KeyBytes{reinterpret_cast<const uint8_t *>(key.data()), key.size()}, checkLackOfColumn,
      rowConstraint != nullptr ? &constraint : nullptr, condition.get(), false);
  ForgetIfStale(t, result);
  if (timer.DueMs() >= 0) SlowOperationLine(timer, SlowOperation::kUpdateAndGet, t, key);
  // There is no `taken` count here: all puts stay with this function and are deleted whatever the
  // result.
  for (ApiCommonPut *put : wrapped) delete put;
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI UpdateAndGetRPC table %s, fid = %s err=%lld",
             t.path(), t.fid(), (long long)result);
  return result;
}

}  // extern "C"
