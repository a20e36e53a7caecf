/*
 * Finds the JNI field ids of the Java row, result and tracker objects on first use and keeps each
 * set behind a process-wide atomic pointer. A getter hands Build its slot, a mutex and a table of
 * field names with type signatures; Build returns the published record without locking, or takes
 * the mutex, looks the fields up on the object's class and publishes the outcome. The tracker
 * getter goes through the same steps by hand and also records whether its lookups succeeded.
 * Published records are never replaced or freed, so a returned pointer stays valid. The mutexes
 * are not recursive: a caller must not already hold the one used.
 */
#include "jni/jni_row_fields.h"

#include <atomic>
#include <initializer_list>

#include "jni/jni_support.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

// One row of a lookup table. The signature must match the Java field's declared type exactly,
// since GetFieldID fails on a wrong type just as on a missing name: "[J" finds a long[] but not a
// long.
template <typename Record>
struct Member {
  // A pointer to member rather than an address, so a table can be written before its record
  // exists; Build applies it to the new record.
  jfieldID Record::*id;
  const char *name;
  const char *sig;
};

// Looks the members up on the object's class in order; a missing member
// stays null (its lookup's exception is cleared).
template <typename Record>
const Record *Build(JNIEnv *env, jobject object, std::atomic<Record *> *slot, std::mutex &lock,
                    std::initializer_list<Member<Record>> members) {
  // Once a record is published, neither the mutex nor the object is touched. The acquire load
  // pairs with the release store below, so a thread that sees the pointer also sees the ids behind
  // it.
  if (Record *record = slot->load(std::memory_order_acquire)) return record;
  std::lock_guard<std::mutex> guard(lock);
  // Another thread may have published while this one waited for the mutex. Relaxed order is
  // enough, as the mutex already orders the two threads.
  if (Record *record = slot->load(std::memory_order_relaxed)) return record;
  // The parentheses zero the record, so an id left out of a table would read as null.
  auto *record = new Record();
  jclass cls = env->GetObjectClass(object);
  for (const Member<Record> &member : members) {
    record->*member.id = env->GetFieldID(cls, member.name, member.sig);
    // GetFieldID must not be called with an exception pending, so this one has to go before the
    // next member is looked up.
    if (!(record->*member.id)) ClearPendingException(env);
  }
  env->DeleteLocalRef(cls);
  // Stored last, and also when some ids are null: an absent field is not looked up again, so code
  // using the record must test an id that may be missing.
  slot->store(record, std::memory_order_release);
  return record;
}

// Each slot changes once, from null to its record.
std::atomic<JniGetFieldsInfo *> g_get{nullptr};
std::atomic<JniIncrementFieldsInfo *> g_increment{nullptr};
std::atomic<JniKeyValueFieldsInfo *> g_key_value{nullptr};
std::atomic<JniPutFieldsInfo *> g_put{nullptr};
std::atomic<JniRowConstraintFieldsInfo *> g_constraint{nullptr};
std::atomic<JniScanFieldsInfo *> g_scan{nullptr};
std::atomic<JniUpdateAndGetFieldsInfo *> g_update{nullptr};
std::atomic<JniResultFieldsInfo *> g_result{nullptr};
std::atomic<IndexSyncStateTrackerFieldsInfo *> g_tracker{nullptr};

constexpr const char *kConstraint = "Lcom/tesk/fs/jni/TeskRowConstraint;";

}  // namespace

// Build does not compare classes, so the ids of the first row's class are given out for later rows
// too; those must be of that class or derive from it.
const JniGetFieldsInfo *GetJniGetFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniGetFieldsInfo;
  return Build<R>(env, row, &g_get, JniSupportMutex(),
                  {{&R::rowConstraint, "rowConstraint", kConstraint},
                   {&R::key, "key", "[B"},
                   {&R::result, "result", "Lcom/tesk/fs/jni/TeskResult;"},
                   {&R::arenaAddr, "arenaAddr", "J"},
                   {&R::filter, "filter", "[B"},
                   {&R::isEncodedResult, "isEncodedResult", "Z"}});
}

const JniIncrementFieldsInfo *GetJniIncrementFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniIncrementFieldsInfo;
  return Build<R>(env, row, &g_increment, JniSupportMutex(),
                  {{&R::rowConstraint, "rowConstraint", kConstraint},
                   {&R::key, "key", "[B"},
                   {&R::deltas, "deltas", "[J"},
                   {&R::newValues, "newValues", "[J"},
                   {&R::timestamp, "timestamp", "J"}});
}

const JniKeyValueFieldsInfo *GetJniKeyValueFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniKeyValueFieldsInfo;
  return Build<R>(env, row, &g_key_value, JniSupportMutex(),
                  {{&R::timestamp, "timestamp", "J"},
                   {&R::serializedKeyValue, "serializedKeyValue", "[B"},
                   {&R::columnOff, "columnOff", "I"},
                   {&R::columnLen, "columnLen", "I"},
                   {&R::valueOff, "valueOff", "I"},
                   {&R::valueLen, "valueLen", "I"},
                   {&R::value, "value", "[B"},
                   {&R::qualifier, "qualifier", "[B"},
                   {&R::firstCell, "firstCell", "Z"},
                   {&R::lastCell, "lastCell", "Z"},
                   {&R::deleteColumn, "deleteColumn", "Z"}});
}

const JniPutFieldsInfo *GetJniPutFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniPutFieldsInfo;
  return Build<R>(env, row, &g_put, JniSupportMutex(),
                  {{&R::keyvals, "keyvals", "[Lcom/tesk/fs/jni/TeskKeyValue;"},
                   {&R::numCells, "numCells", "I"},
                   {&R::numFamilies, "numFamilies", "I"},
                   {&R::key, "key", "[B"},
                   {&R::families, "families", "[I"},
                   {&R::cellsPerFamily, "cellsPerFamily", "[I"},
                   {&R::rowTotalBytes, "rowTotalBytes", "J"},
                   {&R::status, "status", "I"},
                   {&R::type, "type", "B"},
                   {&R::rowTimeStamp, "rowTimeStamp", "J"},
                   {&R::next, "next", "Lcom/tesk/fs/jni/TeskPut;"},
                   {&R::tableUuid, "tableUuid", "[B"},
                   {&R::isEncoded, "isEncoded", "Z"},
                   {&R::encBuffers, "encBuffers", "[Ljava/nio/ByteBuffer;"},
                   {&R::encPositions, "encPositions", "[I"},
                   {&R::encLimits, "encLimits", "[I"}});
}

const JniRowConstraintFieldsInfo *GetJniRowConstraintFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniRowConstraintFieldsInfo;
  // Signatures nest: "[[B" is a byte[][], read as an object array whose elements are byte arrays,
  // while "[I" is a primitive int array.
  return Build<R>(env, row, &g_constraint, JniSupportMutex(),
                  {{&R::families, "families", "[I"},
                   {&R::columnsPerFamily, "columnsPerFamily", "[I"},
                   {&R::columns, "columns", "[[B"},
                   {&R::numFamilies, "numFamilies", "I"},
                   {&R::numColumns, "numColumns", "I"},
                   {&R::maxVersions, "maxVersions", "I"},
                   {&R::minStamp, "minStamp", "J"},
                   {&R::maxStamp, "maxStamp", "J"},
                   {&R::getDeletes, "getDeletes", "Z"},
                   {&R::idOnlyProjection, "idOnlyProjection", "Z"},
                   {&R::readAllCfs, "readAllCfs", "Z"},
                   {&R::componentsOrdinalProjected, "componentsOrdinalProjected", "[I"},
                   {&R::numComponentsOrdinalProjected, "numComponentsOrdinalProjected", "I"},
                   {&R::readAllComponents, "readAllComponents", "Z"}});
}

const JniScanFieldsInfo *GetJniScanFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniScanFieldsInfo;
  return Build<R>(env, row, &g_scan, JniSupportMutex(),
                  {{&R::rowConstraint, "rowConstraint", kConstraint},
                   {&R::startRow, "startRow", "[B"},
                   {&R::stopRow, "stopRow", "[B"},
                   {&R::batch, "batch", "I"},
                   {&R::caching, "caching", "I"},
                   {&R::filter, "filter", "[B"},
                   {&R::shouldFlush, "shouldFlush", "Z"},
                   {&R::shouldDecompress, "shouldDecompress", "Z"}});
}

const JniUpdateAndGetFieldsInfo *GetJniUpdateAndGetFieldsInfo(JNIEnv *env, jobject row) {
  using R = JniUpdateAndGetFieldsInfo;
  return Build<R>(env, row, &g_update, JniSupportMutex(),
                  {{&R::status, "status", "I"},
                   {&R::numSuccess, "numSuccess", "I"},
                   {&R::numFailed, "numFailed", "I"},
                   {&R::opType, "opType", "B"},
                   {&R::conditionSuccess, "conditionSuccess", "Z"}});
}

// The caller supplies the mutex here. Concurrent first calls must pass the same one, or both could
// find the slot empty and each build a record.
const JniResultFieldsInfo *GetJniResultFieldsInfo(JNIEnv *env, jobject result, std::mutex &lock) {
  using R = JniResultFieldsInfo;
  return Build<R>(env, result, &g_result, lock,
                  {{&R::bufBytes, "bufBytes", "[B"},
                   {&R::bufSize, "bufSize", "I"},
                   {&R::keyLength, "keyLength", "I"},
                   {&R::familyOffsets, "familyOffsets", "[I"},
                   {&R::cfIds, "cfIds", "[I"},
                   {&R::isDelete, "isDelete", "Z"},
                   {&R::bbuf, "bbuf", "Ljava/nio/ByteBuffer;"}});
}

const IndexSyncStateTrackerFieldsInfo *GetIndexSyncStateTrackerFieldsInfo(JNIEnv *env,
                                                                          jobject tracker) {
  IndexSyncStateTrackerFieldsInfo *record = g_tracker.load(std::memory_order_acquire);
  if (!record) {
    std::lock_guard<std::mutex> guard(JniSupportMutex());
    record = g_tracker.load(std::memory_order_relaxed);
    if (!record) {
      record = new IndexSyncStateTrackerFieldsInfo();
      // Stays false when the class cannot be had, and that outcome is published like a success.
      record->ok = false;
      jclass cls = env->GetObjectClass(tracker);
      struct Lookup {
        jfieldID *id;
        const char *name;
        const char *sig;
        const char *failure;
      };
      const Lookup lookups[] = {
          {&record->estimatedWaitMs, "estimatedWaitMs", "J",
           "IndexSyncStateTrackerFieldsInfo: Unable to obtain estimatedWaitMs field ID of the IndexSyncStateTracker class from Java"},
          {&record->jniPtr, "jniPtr", "J",
           "IndexSyncStateTrackerFieldsInfo: Unable to obtain jniPtr field ID of the IndexSyncStateTracker class from Java"},
          {&record->haveIndexesSynced, "haveIndexesSynced", "Z",
           "IndexSyncStateTrackerFieldsInfo: Unable to obtain haveIndexesSynced field ID of the IndexSyncStateTracker class from Java"},
      };
      if (!cls) {
        TESK_TRACE(
            JniCommon, Error,
            "IndexSyncStateTrackerFieldsInfo: Unable to retrieve the IndexSyncStateTracker class");
      } else {
        // Assumed complete until a lookup fails. If jniPtr is missing, estimatedWaitMs is already
        // set, haveIndexesSynced is never looked up, and ok ends false.
        record->ok = true;
        for (const Lookup &lookup : lookups) {
          *lookup.id = env->GetFieldID(cls, lookup.name, lookup.sig);
          if (!*lookup.id) {
            // Left pending, the exception would surface in the Java caller, which is meant to get
            // only a null record.
            ClearPendingException(env);
            TESK_TRACE(JniCommon, Error, "%s", lookup.failure);
            record->ok = false;
            break;
          }
        }
        env->DeleteLocalRef(cls);
      }
      // A refused class is cached as well, so the lookups and their error traces are not repeated
      // on later calls.
      g_tracker.store(record, std::memory_order_release);
    }
  }
  // Tested on each call, because the slot may hold a record whose ids are incomplete.
  return record->ok ? record : nullptr;
}

}  // namespace jni
}  // namespace tesk
