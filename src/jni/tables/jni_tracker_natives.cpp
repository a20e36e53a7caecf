// The index sync-state tracker natives of TeskTableTools: Java waits
// until the secondary indexes of a table have caught up with its puts.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <string>
#include <utility>
#include <vector>

#include "fs/client/fenn_client.h"
#include "jni/jni_row_fields.h"
#include "jni/tables/jni_sync_tracker.h"
#include "jni/tables/jni_table_rows.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// The cast reads nothing; the address is only compared with the registered ones, so a number that
// was not registered gives null without being dereferenced.
TeskJniIndexSyncStateTracker *TrackerOf(jlong handle) {
  auto *tracker = reinterpret_cast<TeskJniIndexSyncStateTracker *>(static_cast<uintptr_t>(handle));
  return JavaHandleHeld(tracker) ? tracker : nullptr;
}

jbyteArray Element(JNIEnv *env, jobjectArray rows, jsize i) {
  return static_cast<jbyteArray>(env->GetObjectArrayElement(rows, i));
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_CreateJNISyncStateTracker(
    JNIEnv *env, jclass, jlong client, jlong table, jobject tracker, jobjectArray startRows,
    jobjectArray endRows, jlong targetTime) {
  const JavaTable t = CheckJavaTable(client, table);
  const IndexSyncStateTrackerFieldsInfo *fields =
      tracker != nullptr ? GetIndexSyncStateTrackerFieldsInfo(env, tracker) : nullptr;
  if (!t.ok() || fields == nullptr) return 1;
  // A null startRows gives n = -1, which no array length can equal, so the next test refuses it.
  // Two empty arrays pass with n = 0 and give Init an empty range list.
  const jsize n = startRows != nullptr ? env->GetArrayLength(startRows) : -1;
  if (endRows == nullptr || n != env->GetArrayLength(endRows)) return 1;
  std::vector<std::pair<std::string, std::string>> ranges;
  for (jsize i = 0; i < n; ++i) {
    jbyteArray start = Element(env, startRows, i), end = Element(env, endRows, i);
    ranges.emplace_back(JniBytes(env, start), JniBytes(env, end));
    // Each pass drops its local references, since otherwise two per range would pile up until the
    // native returns and long arrays could exhaust the local reference table.
    if (start != nullptr) env->DeleteLocalRef(start);
    if (end != nullptr) env->DeleteLocalRef(end);
  }
  // Init queues its entries for the client's tracker thread, so the periodic tracker is started
  // first.
  t.client->StartPeriodicIndexSyncStateTracker();
  auto *made = new TeskJniIndexSyncStateTracker();
  const int rc = made->Init(t.client, t.table, ranges, targetTime);
  if (rc != 0) {
    // Destroy has to come before delete because the destructor does not wait for entries. The
    // object has not been registered yet, so no other native accepts its address.
    made->Destroy();
    delete made;
    return rc;
  }
  // Registration comes before the pointer is stored in the Java object, so a handle read from that
  // field is already accepted by TrackerOf.
  RegisterJavaHandle(made);
  env->SetLongField(tracker, fields->jniPtr, static_cast<jlong>(reinterpret_cast<uintptr_t>(made)));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_CheckIndexSyncState(JNIEnv *env, jclass,
                                                                               jobject tracker,
                                                                               jlong handle) {
  TeskJniIndexSyncStateTracker *open = TrackerOf(handle);
  const IndexSyncStateTrackerFieldsInfo *fields =
      tracker != nullptr ? GetIndexSyncStateTrackerFieldsInfo(env, tracker) : nullptr;
  if (open == nullptr || fields == nullptr) {
    TESK_TRACE(JniCommon, Error, "CheckIndexSyncState: not a tracker of this process");
    return kInvalid;
  }
  bool synced = false;
  int64_t waitMs = 0;
  // A hard error returns before either field is written, so the Java object keeps the values of
  // its previous check and they must not be read as new ones.
  if (const int rc = open->CheckSyncState(&synced, &waitMs)) return rc;
  env->SetBooleanField(tracker, fields->haveIndexesSynced, synced ? JNI_TRUE : JNI_FALSE);
  env->SetLongField(tracker, fields->estimatedWaitMs, waitMs);
  return 0;
}

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskTableTools_ReleaseJNISyncStateTracker(
    JNIEnv *, jclass, jlong handle) {
  auto *tracker = reinterpret_cast<TeskJniIndexSyncStateTracker *>(static_cast<uintptr_t>(handle));
  // Taking the handle out of the set comes first: a repeated release finds nothing and returns 0
  // without touching the object, and later checks are refused. Destroy then finishes the entries
  // before the memory is freed.
  if (!TakeJavaHandle(tracker)) return 0;
  tracker->Destroy();
  delete tracker;
  return 0;
}

}  // extern "C"
