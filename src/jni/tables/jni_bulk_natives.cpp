// The bulk-load natives of TeskTableTools: a loader for an open table,
// rows appended as Java puts (their cells encoded here) or as families
// the Java side encoded already, and the close that finishes the load.
// Rows arrive in increasing key order across every append of a load.
#include "com_tesk_fs_jni_TeskTableTools.h"

#include <cstdint>
#include <new>
#include <string>

#include "bulkload/loader/bulk_loader.h"
#include "fs/client/client_settings.h"
#include "jni/jni_client_routines.h"
#include "jni/tables/jni_buffer_bytes.h"
#include "jni/tables/jni_put_row.h"
#include "jni/tables/jni_table_rows.h"
#include "jni/tables/jni_table_steps.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rowfmt/rowcol_writer.h"
#include "table/info/family_delete_document.h"
#include "table/table_handle.h"

using namespace tesk;
using namespace tesk::jni;
using tesk::bulkload::BulkLoader;
using tesk::bulkload::BulkLoadRow;

namespace {

constexpr int64_t kMaxRowBytes = INT32_MAX;
// A row's families fit the loader's family index of 64 slots.
constexpr jint kMaxFamilies = 64;
constexpr size_t kScratchBytes = 65536;

BulkLoader *LoaderOf(jlong handle) {
  return reinterpret_cast<BulkLoader *>(static_cast<uintptr_t>(handle));
}

// The loader an append native of a checked table goes to: one handed to
// Java and not closed since, or null (logged).
BulkLoader *AppendTarget(const JavaTable &t, jlong handle, const char *native) {
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Debug, "JNI %s, Invalid inode%s", native, t.fid());
    return nullptr;
  }
  BulkLoader *loader = LoaderOf(handle);
  if (JavaHandleHeld(loader)) return loader;
  TESK_TRACE(JniCommon, Debug, "JNI %s, Invalid bulkLoaderId for table %s", native, t.path());
  return nullptr;
}

// The rows of one BulkLoaderAppend: each row's key, then its families as
// the rowcol writer emits them, in one buffer that grows for a larger row.
struct Scratch {
  std::string bytes;
  uint64_t current = 0;
  static int Append(void *context, const uint8_t *data, size_t length) {
    auto *scratch = static_cast<Scratch *>(context);
    scratch->bytes.append(reinterpret_cast<const char *>(data), length);
    scratch->current = scratch->bytes.size();
    return 0;
  }
};

// One Java put as a loader row: 0 with `*row` pointing into `scratch`, or
// the error that stops the append.
int EncodePut(JNIEnv *env, const JavaTable &t, jobject element, Scratch *scratch,
              RowColWriter *writer, BulkFamilyEntry *entries, BulkLoadRow *row) {
  // Owns the element's reference.
  TeskJniPut put(env, element);
  put.SetJsonTable(t.isJson());
  const JniPutFieldsInfo *fields = GetJniPutFieldsInfo(env, element);
  const jint cells = env->GetIntField(element, fields->numCells);
  const jint families = env->GetIntField(element, fields->numFamilies);
  const jlong totalBytes = env->GetLongField(element, fields->rowTotalBytes);
  TESK_TRACE(JniCommon, Debug, "BulkLoaderAppend: table %s, numCells = %lld", t.path(),
             (long long)cells);
  // The estimate in 64 bits: a row near the limit is refused, never wrapped
  // into a small size.
  const int64_t estimate = int64_t{cells} * 7 + totalBytes + families;
  if (estimate > kMaxRowBytes) {
    TESK_TRACE(JniCommon, Error,
               "BulkLoaderAppend failed for table %s, error: rowSize %lld > max supported %lld",
               t.path(), (long long)estimate, (long long)kMaxRowBytes);
    return kTooBig;
  }
  if (cells < 0 || families < 0 || totalBytes < 0) {
    TESK_TRACE(JniCommon, Error,
               "BulkLoaderAppend failed for table %s, error: cells %lld, families %lld, bytes %lld",
               t.path(), (long long)cells, (long long)families, (long long)totalBytes);
    return kInvalid;
  }
  // The row's cells hold their references while the row is encoded.
  if (env->EnsureLocalCapacity(cells + 16) != 0) env->ExceptionClear();
  if (static_cast<uint64_t>(estimate) > scratch->bytes.capacity()) {
    scratch->bytes.reserve(static_cast<size_t>(estimate));
  }
  auto key = static_cast<jbyteArray>(env->GetObjectField(element, fields->key));
  const jsize keySize = key != nullptr ? env->GetArrayLength(key) : 0;
  scratch->bytes.resize(static_cast<size_t>(keySize));
  if (keySize > 0) {
    env->GetByteArrayRegion(key, 0, keySize, reinterpret_cast<jbyte *>(&scratch->bytes[0]));
  }
  if (key != nullptr) env->DeleteLocalRef(key);
  scratch->current = static_cast<uint64_t>(keySize);
  TESK_TRACE(JniCommon, Debug,
             "BulkLoaderAppend: keySize = %lld rowTotalBytes %lld estEncodedSize %lld",
             (long long)keySize, (long long)totalBytes, (long long)estimate);
  writer->Reset();
  BulkFamilyIndex index;
  index.entries = entries;
  index.capacity = kMaxFamilies;
  uint64_t start = scratch->current;
  const int rc = put.PrepareCompressedRowAndRelease(nullptr, &index, writer, &start,
                                                    &scratch->current, t.isJson());
  if (rc != 0) return rc;
  const char *data = scratch->bytes.data();
  row->key = std::string_view(data, static_cast<size_t>(keySize));
  row->families.clear();
  uint64_t offset = static_cast<uint64_t>(keySize);
  for (int32_t f = 0; f < index.count; ++f) {
    const BulkFamilyEntry &entry = entries[f];
    const auto size = static_cast<uint64_t>(static_cast<uint32_t>(entry.size));
    row->families.push_back({static_cast<uint32_t>(entry.familyId),
                             std::string_view(data + offset, size), entry.minTime,
                             entry.maxTime});
    offset += size;
  }
  return 0;
}

// The four fields of a pre-encoded row, looked up on the row's own class.
struct EncodedRowFields {
  jfieldID key = nullptr, familyIds = nullptr, records = nullptr, count = nullptr;
  bool Find(JNIEnv *env, jobject row) {
    jclass cls = env->GetObjectClass(row);
    key = env->GetFieldID(cls, "key", "[B");
    if (key != nullptr) familyIds = env->GetFieldID(cls, "familyIdList", "[I");
    if (familyIds != nullptr)
      records = env->GetFieldID(cls, "recordList", "[Ljava/nio/ByteBuffer;");
    if (records != nullptr) count = env->GetFieldID(cls, "nFamilies", "I");
    env->DeleteLocalRef(cls);
    if (count != nullptr) return true;
    env->ExceptionClear();
    return false;
  }
};

// The local references of one pre-encoded row, deleted with it.
struct EncodedRowRefs {
  JNIEnv *env;
  jobject row = nullptr;
  jintArray familyIds = nullptr;
  jobjectArray records = nullptr;
  ~EncodedRowRefs() {
    for (jobject ref : {static_cast<jobject>(records), static_cast<jobject>(familyIds), row}) {
      if (ref != nullptr) env->DeleteLocalRef(ref);
    }
  }
};

// One pre-encoded row appended: the loader's answer, or the native's own
// refusal with `*stop` set (the call ends there).
int AppendEncodedRow(JNIEnv *env, const JavaTable &t, BulkLoader *loader, jobject element,
                     bool *kindKnown, bool *direct, bool *stop) {
  EncodedRowRefs refs{env, element};
  EncodedRowFields fields;
  *stop = true;
  if (!fields.Find(env, element)) {
    TESK_TRACE(JniCommon, Error, "BulkLoaderAppendEncoded failed for table %s, error: a row "
               "without key, familyIdList, recordList or nFamilies", t.path());
    return kInvalid;
  }
  auto key = static_cast<jbyteArray>(env->GetObjectField(element, fields.key));
  const std::string keyBytes = JniBytes(env, key);
  if (key != nullptr) env->DeleteLocalRef(key);
  refs.familyIds = static_cast<jintArray>(env->GetObjectField(element, fields.familyIds));
  refs.records = static_cast<jobjectArray>(env->GetObjectField(element, fields.records));
  const jint n = env->GetIntField(element, fields.count);
  const jsize ids = refs.familyIds != nullptr ? env->GetArrayLength(refs.familyIds) : 0;
  const jsize records = refs.records != nullptr ? env->GetArrayLength(refs.records) : 0;
  if (n < 0 || n > kMaxFamilies || n > ids || n > records) {
    TESK_TRACE(JniCommon, Error, "BulkLoaderAppendEncoded failed for table %s, error: %lld "
               "families for %lld ids and %lld records (at most %lld)", t.path(), (long long)n,
               (long long)ids, (long long)records, (long long)kMaxFamilies);
    return kInvalid;
  }
  std::vector<jint> familyIds(static_cast<size_t>(n));
  if (n > 0) env->GetIntArrayRegion(refs.familyIds, 0, n, familyIds.data());
  const int64_t now = CurrentClock().RealtimeNanos() / 1000000;
  BufferBytes buffers(env, *direct);
  BulkLoadRow row;
  row.key = keyBytes;
  int64_t total = static_cast<int64_t>(keyBytes.size());
  for (jint i = 0; i < n; ++i) {
    jobject record = env->GetObjectArrayElement(refs.records, i);
    CondBytes bytes;
    if (record == nullptr) {
      InitFamilyDeleteDocument();
      const FamilyDeleteDocument document = GetFamilyDeleteDocument();
      bytes = CondBytes{document.bytes, document.length};
    } else {
      if (!*kindKnown) {
        buffers.UseKindOf(record);
        *kindKnown = true;
        *direct = buffers.direct();
      }
      jsize backing = 0;
      const bool ok = buffers.Record(record, &bytes, &backing);
      env->DeleteLocalRef(record);
      if (!ok || (!buffers.direct() && bytes.length == 0)) {
        TESK_TRACE(JniCommon, Error, "Invalid record for bulk append operation for fam index=%lld",
                   (long long)i);
        return -kInvalid;
      }
    }
    total += static_cast<int64_t>(bytes.length);
    row.families.push_back({static_cast<uint32_t>(familyIds[i]),
                            std::string_view(reinterpret_cast<const char *>(bytes.data),
                                             bytes.length),
                            now, now});
  }
  if (total > kMaxRowBytes) {
    TESK_TRACE(JniCommon, Error,
               "BulkLoaderAppend failed for table %s, error: rowSize %lld > max supported %lld",
               t.path(), (long long)total, (long long)kMaxRowBytes);
    return kTooBig;
  }
  *stop = false;
  return loader->Append(row);
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TeskTableTools_GetBulkLoader(JNIEnv *env, jclass,
                                                                         jlong client,
                                                                         jlong table,
                                                                         jbyteArray tableUuid,
                                                                         jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  if (!t.ok()) {
    TESK_TRACE(JniCommon, Error, "Invalid operation GetBulkLoader on %s", t.fid());
    return 0;
  }
  if (SetTableUser(env, t.client, user) != 0) return 0;
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI GetBulkLoader -- table %s fid = %s", t.path(),
             t.fid());
  const std::string uuid = JniBytes(env, tableUuid);
  if (tableUuid != nullptr) {
    TESK_TRACE(JniCommon, Debug, "TableUuid present for bulkload on table %s, fid = %s",
               t.path(), t.fid());
  }
  auto *loader = new (std::nothrow) BulkLoader();
  if (loader == nullptr) {
    TESK_TRACE(JniCommon, Error, "Failed to allocate a bulkLoader for table %s", t.path());
    return 0;
  }
  const ClientSettings &settings = Settings();
  const int rc = loader->Init(
      bulkload::BulkLoadClient{t.client, JniNamespaceOf(t.client), JniDataPathOf(t.client)},
      t.table, uuid,
      bulkload::BulkLoadSettings{static_cast<int>(settings.bulkLoaderQueueBytes >> 20),
                                settings.bulkLoaderFlags});
  if (rc != 0) {
    const PlainFid fid = t.table->fid();
    TESK_TRACE(JniCommon, Error,
               "Failed to init bulkloader for table %s, error = %s(%lld) fid %llu.%llu.%llu",
               t.path(), ApiCommonErrorString(rc), (long long)rc, (unsigned long long)fid.cid,
               (unsigned long long)fid.cinum, (unsigned long long)fid.uniq);
    ForgetIfStale(t, rc);
    loader->Release();
    delete loader;
    return 0;
  }
  RegisterJavaHandle(loader);
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI GetBulkLoader -- table %s, bulkLoader=%p", t.path(),
             static_cast<void *>(loader));
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(loader));
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_BulkLoaderAppend(
    JNIEnv *env, jclass, jlong client, jlong table, jlong loaderHandle, jobjectArray puts,
    jobject user) {
  const JavaTable t = CheckJavaTable(client, table);
  BulkLoader *loader = AppendTarget(t, loaderHandle, "BulkLoaderAppend");
  if (loader == nullptr) return kInvalid;
  if (int rc = SetTableUser(env, t.client, user)) return rc;
  const jsize n = puts != nullptr ? env->GetArrayLength(puts) : 0;
  TESK_TRACE(JniCommon, Debug, " -- Enter BulkLoaderAppend -- table %s bulkLoader=%p", t.path(),
             static_cast<void *>(loader));
  if (n == 0) {
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI BulkLoaderAppend -- table %s, error = %lld",
               t.path(), (long long)kInvalid);
    return kInvalid;
  }
  Scratch scratch;
  scratch.bytes.reserve(kScratchBytes);
  RowColWriter writer;
  writer.Init(Scratch::Append, &scratch, 0, false, false, false, nullptr);
  BulkFamilyEntry entries[kMaxFamilies];
  BulkLoadRow row;
  int result = 0;
  for (jsize i = 0; i < n && result == 0; ++i) {
    jobject element = env->GetObjectArrayElement(puts, i);
    if (element == nullptr) {
      TESK_TRACE(JniCommon, Error,
                 "BulkLoaderAppend failed for table %s, error: Mismatch in number of rows in a "
                 "put request received fid %s",
                 t.path(), t.fid());
      result = kInvalid;
      break;
    }
    result = EncodePut(env, t, element, &scratch, &writer, entries, &row);
    if (result == 0) {
      result = loader->Append(row);
      ForgetIfStale(t, result);
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit BulkLoaderAppend -- table %s bulkLoader %p", t.path(),
             static_cast<void *>(loader));
  return result;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_BulkLoaderAppendEncoded(
    JNIEnv *env, jclass, jlong, jlong table, jlong loaderHandle, jobjectArray rows) {
  const JavaTable t = CheckJavaTable(0, table);
  BulkLoader *loader = AppendTarget(t, loaderHandle, "BulkLoaderAppendEncoded");
  if (loader == nullptr) return kInvalid;
  const jsize n = rows != nullptr ? env->GetArrayLength(rows) : 0;
  // Every row is offered to the loader; the batch answers its first
  // failure (the loader drops the rows after one).
  int first = 0;
  bool kindKnown = false, direct = false;
  for (jsize i = 0; i < n; ++i) {
    jobject element = env->GetObjectArrayElement(rows, i);
    if (element == nullptr) {
      TESK_TRACE(JniCommon, Error,
                 "BulkLoaderAppendEncodedEncoded failed for table %s,error: Mismatch in number of "
                 "rows in a put request received fid %s",
                 t.path(), t.fid());
      return kInvalid;
    }
    bool stop = false;
    const int rc = AppendEncodedRow(env, t, loader, element, &kindKnown, &direct, &stop);
    if (stop) return rc;
    ForgetIfStale(t, rc);
    if (first == 0) first = rc;
  }
  return first;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskTableTools_BulkLoaderClose(JNIEnv *, jclass,
                                                                          jlong, jlong table,
                                                                          jlong loaderHandle) {
  const JavaTable t = CheckJavaTable(0, table);
  if (!t.ok()) return -kInvalid;
  BulkLoader *loader = LoaderOf(loaderHandle);
  // A handle closed once (or never handed out) is refused.
  if (!TakeJavaHandle(loader)) {
    TESK_TRACE(JniCommon, Error, "JNI BulkLoaderClose, Invalid bulkLoaderId for table %s",
               t.path());
    return kInvalid;
  }
  TESK_TRACE(JniCommon, Debug, "-- Enter JNI BulkLoaderClose -- table %s fid = %s bulkLoader=%p",
             t.path(), t.fid(), static_cast<void *>(loader));
  const int result = loader->Finish();
  loader->Release();
  TESK_TRACE(JniCommon, Debug, "-- Exit JNI BulkLoaderClose -- table %s fid = %s bulkLoader=%p",
             t.path(), t.fid(), static_cast<void *>(loader));
  delete loader;
  return result;
}

}  // extern "C"
