// Scanners of TeskTableTools: open, advance, close; and the result arenas
// of gets that Java gives back.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <algorithm>
#include <vector>

#include "jni/tables/jni_get_scan.h"
#include "jni/tables/jni_result_row.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/result_arenas.h"
#include "table/scan/api_common_scan.h"
#include "table/table_handle.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// Rows one ScanNext reads at most.
constexpr jint kMaxScanRows = 32768;

// Turns the jlong that Java holds back into a pointer without checking it. Callers must pass
// JavaHandleHeld or TakeJavaHandle before they dereference the result.
Scanner *ScannerOf(jlong handle) {
  return reinterpret_cast<Scanner *>(static_cast<uintptr_t>(handle));
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetScanner(JNIEnv *env, jclass,
                                                                       jlong client,
                                                                       jlong table,
                                                                       jobject scan,
                                                                       jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation GetScanner on %s", t.fid());
    // The return value is a handle and not a code, so every failure here is 0 and the cause shows
    // up in the trace at best.
    return 0;
  }
  if (t.table->CheckBackgroundError() != 0) {
    TESK_TRACE(JniCommon, Error,
               "Failing the scanner create operation for table %s because periodic flusher had "
               "errors on %s",
               t.path(), t.fid());
    return 0;
  }
  if (scan == nullptr) {
    TESK_TRACE(JniCommon, Error, "Invalid scan request for table %s. Empty scan object received.",
               t.path());
    return 0;
  }
  if (SetTableUser(env, t.client, user) != 0) return 0;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI GetScanner -- table %s fid = %s", t.path(), t.fid());
  {
    // The block ends this wrapper's life before the scan itself is wrapped; a bad projection stops
    // the call before a scanner exists.
    TeskJniRowConstraint projection(
        env, env->GetObjectField(scan, GetJniScanFieldsInfo(env, scan)->rowConstraint), true);
    if (!projection.Valid()) return 0;
  }
  TeskJniScan wrapper(env, scan);
  Scanner *scanner = apiCommonGetScanner(&wrapper, t.table, t.client);
  // ScanNext and ScannerClose refuse a handle that is not registered, so this must happen before
  // Java sees the address. A null scanner is not registered and goes back as 0.
  if (scanner != nullptr) RegisterJavaHandle(scanner);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI GetScanner -- table %s, scanner=%p", t.path(),
             static_cast<void *>(scanner));
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(scanner));
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_ScanNext(JNIEnv *env, jclass,
                                                                    jlong client, jlong table,
                                                                    jlong scanner, jint count,
                                                                    jobjectArray results,
                                                                    jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) return -kInvalid;
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  // The handle is looked up before it is used as a pointer, so a closed or made-up value gives
  // -kInvalid and is not dereferenced.
  if (scanner == 0 || !JavaHandleHeld(ScannerOf(scanner))) {
    TESK_TRACE(JniCommon, Error, "Invalid Scanner for table %s", t.path());
    return -kInvalid;
  }
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI ScanNext -- table %s, rows = %lld, scanner = %lld",
             t.path(), (long long)count, (long long)scanner);
  SlowOpTimer timer;
  // At most as many rows as the call may read and the array can take.
  const jint available = results != nullptr ? env->GetArrayLength(results) : 0;
  // A count of 100000 with a 500-element array gives 500; with a 50000-element array it gives
  // 32768. A null array or a negative count gives 0.
  const jint n = std::max<jint>(0, std::min({count, kMaxScanRows, available}));
  env->EnsureLocalCapacity(n + 16);
  std::vector<ApiCommonResult *> wrapped;
  int result = 0;
  for (jint i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(results, i);
    // One null among the first n elements fails the call before the scanner is asked for rows, so
    // no rows are read and then lost.
    if (element == nullptr) {
      TESK_TRACE(JniCommon, Error, "Mismatch in number of rows in a scan request for table %s",
                 t.path());
      result = -kInvalid;
      break;
    }
    // The wrapper takes over the element's local reference and deletes it in its destructor.
    wrapped.push_back(new TeskJniResult(env, element));
  }
  int32_t rows = 0;
  // With no room for rows the scanner is left alone and the call returns 0.
  if (result == 0 && n > 0) {
    // `rows` ends up in the trace alone; what Java receives is the result code and the filled
    // objects.
    result = apiCommonScanNext(&wrapped, t.table, ScannerOf(scanner), &rows);
    ForgetIfStale(t, result);
    const long long ms = timer.DueMs();
    if (ms >= 0) {
      const PlainFid fid = t.table->fid();
      TESK_TRACE(JniCommon, Error,
                 "Scan() operation for table %s with fid %llu.%llu.%llu took %lld ms", t.path(),
                 (unsigned long long)fid.cid, (unsigned long long)fid.cinum,
                 (unsigned long long)fid.uniq, ms);
    }
  }
  // Also frees the wrappers made before a null element. The Java objects live on in the caller's
  // array.
  for (auto it = wrapped.rbegin(); it != wrapped.rend(); ++it) delete *it;
  TESK_TRACE(JniCommon, Debug,
             "-- Exit JNI ScanNext -- table %s, rows = %lld, scanner = %lld, error = %lld",
             t.path(), (long long)rows, (long long)scanner, (long long)result);
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_ScannerClose(JNIEnv *, jclass, jlong,
                                                                        jlong table,
                                                                        jlong scanner) {
  // Closing works without a client: the signature leaves that argument unnamed, and 0 is passed in
  // its place.
  const JavaTable t = CheckJavaTable(0, table);
  if (!t.ok()) return -kInvalid;
  if (t.table->CheckBackgroundError() != 0) return -kEio;
  // Closing 0 succeeds, so Java may pass on what a failed GetScanner returned.
  if (scanner == 0) return 0;
  Scanner *open = ScannerOf(scanner);
  // The handle is claimed before the scanner is closed and deleted. If the claim fails, the
  // pointer is not touched, which keeps a second close from deleting the scanner again.
  if (!TakeJavaHandle(open)) {
    TESK_TRACE(JniCommon, Error, "Invalid Scanner for table %s", t.path());
    return -kInvalid;
  }
  open->Close();
  delete open;
  return 0;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_FreeArena(JNIEnv *, jclass, jlong,
                                                                     jlong table,
                                                                     jlong arenaAddr) {
  const JavaTable t = CheckJavaTable(0, table);
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI FreeArena -- table %s, sizeof(jlong)=%d", t.path(),
             static_cast<int>(sizeof(jlong)));
  if (!t.ok()) return -kInvalid;
  TESK_TRACE(JniCommon, Debug, "-- FreeArena -- table %s", t.path());
  auto *arena = reinterpret_cast<Arena *>(static_cast<uintptr_t>(arenaAddr));
  // A zero address is accepted as nothing to free and returns 0.
  if (arena != nullptr) {
    // Only an arena handed to Java is freed, and only once.
    if (!TakeJavaArena(arena)) {
      TESK_TRACE(JniCommon, Error, "FreeArena: %p is not an arena of a get",
                 static_cast<void *>(arena));
      return -kInvalid;
    }
    // Must follow the claim above: once the arena is freed, its address may be reused for another
    // one.
    apiCommonFreeArenas(arena);
  }
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI FreeArena -- table %s", t.path());
  return 0;
}

}  // extern "C"
