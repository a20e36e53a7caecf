// Field ids of the Java table-row classes, looked up once per process from
// the class of the first object that reaches each cache. A member the
// class lacks stays null and the record is still used; only the index
// sync-state tracker refuses an incomplete class.
#pragma once

#include <jni.h>

#include <mutex>

namespace tesk {
namespace jni {

struct JniGetFieldsInfo {
  jfieldID rowConstraint, key, result, arenaAddr, filter, isEncodedResult;
};
struct JniIncrementFieldsInfo {
  jfieldID rowConstraint, key, deltas, newValues, timestamp;
};
struct JniKeyValueFieldsInfo {
  jfieldID timestamp, serializedKeyValue, columnOff, columnLen, valueOff, valueLen, value,
      qualifier, firstCell, lastCell, deleteColumn;
};
struct JniPutFieldsInfo {
  jfieldID keyvals, numCells, numFamilies, key, families, cellsPerFamily, rowTotalBytes, status,
      type, rowTimeStamp, next, tableUuid, isEncoded, encBuffers, encPositions, encLimits;
};
struct JniRowConstraintFieldsInfo {
  jfieldID families, columnsPerFamily, columns, numFamilies, numColumns, maxVersions, minStamp,
      maxStamp, getDeletes, idOnlyProjection, readAllCfs, componentsOrdinalProjected,
      numComponentsOrdinalProjected, readAllComponents;
};
struct JniScanFieldsInfo {
  jfieldID rowConstraint, startRow, stopRow, batch, caching, filter, shouldFlush, shouldDecompress;
};
struct JniUpdateAndGetFieldsInfo {
  jfieldID status, numSuccess, numFailed, opType, conditionSuccess;
};
struct JniResultFieldsInfo {
  jfieldID bufBytes, bufSize, keyLength, familyOffsets, cfIds, isDelete, bbuf;
};
struct IndexSyncStateTrackerFieldsInfo {
  jfieldID estimatedWaitMs, jniPtr, haveIndexesSynced;
  bool ok;
};

const JniGetFieldsInfo *GetJniGetFieldsInfo(JNIEnv *env, jobject row);
const JniIncrementFieldsInfo *GetJniIncrementFieldsInfo(JNIEnv *env, jobject row);
const JniKeyValueFieldsInfo *GetJniKeyValueFieldsInfo(JNIEnv *env, jobject row);
const JniPutFieldsInfo *GetJniPutFieldsInfo(JNIEnv *env, jobject row);
const JniRowConstraintFieldsInfo *GetJniRowConstraintFieldsInfo(JNIEnv *env, jobject row);
const JniScanFieldsInfo *GetJniScanFieldsInfo(JNIEnv *env, jobject row);
const JniUpdateAndGetFieldsInfo *GetJniUpdateAndGetFieldsInfo(JNIEnv *env, jobject row);
const JniResultFieldsInfo *GetJniResultFieldsInfo(JNIEnv *env, jobject result, std::mutex &lock);
// Null when the tracker's class lacks a member (for the life of the process).
const IndexSyncStateTrackerFieldsInfo *GetIndexSyncStateTrackerFieldsInfo(JNIEnv *env,
                                                                          jobject tracker);

}  // namespace jni
}  // namespace tesk
