// The natives of the Java producer class: a native producer opened with
// the Java configuration and identity, records sent in batches packed into
// one byte array, flush, close and topic queries.
#include "com_tesk_fs_jni_TolvanJniProducer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/streams/jni_stream_side.h"
#include "jni/streams/producer_record_jni.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "streams/handle_registry.h"
#include "streams/producer/record_batch.h"
#include "streams/producer/tolvan_producer.h"
#include "streams/stream_clusters.h"

using namespace tesk;
using namespace tesk::jni;

namespace {

// A producer this process opened and has not closed, or null.
TolvanProducer *ProducerOf(jlong clntPtr) {
  // The jlong goes through uintptr_t because a pointer may be narrower than 64 bits. Nothing here
  // dereferences the result until the registry has accepted it as a producer.
  void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(clntPtr));
  return stream_handles::IsValid(p, stream_magic::kProducer) ? static_cast<TolvanProducer *>(p)
                                                             : nullptr;
}

// A send with no producer: every record hears 22 through the four-argument
// callback (offsets -1, the record count).
void RefuseWholeSend(JNIEnv *env, jobject self, jobjectArray results, jint count) {
  jclass cls = env->GetObjectClass(self);
  // GetMethodID returns null with a Java exception pending when the class lacks this exact
  // signature, so the name and descriptor must stay in step with the Java method.
  jmethodID refuse = env->GetMethodID(cls, "handleJniCallbacks",
                                      "([J[Lcom/tesk/fs/jni/TolvanProducerResult;II)V");
  env->DeleteLocalRef(cls);
  // A negative count has to stop here: cast to size_t below, it would ask the vector for an
  // enormous size. A count of zero passes and makes the callback with an empty offsets array.
  if (refuse == nullptr || count < 0) {
    ClearPendingException(env);
    return;
  }
  jlongArray offsets = env->NewLongArray(count);
  if (offsets != nullptr) {
    std::vector<jlong> none(static_cast<size_t>(count), -1);
    env->SetLongArrayRegion(offsets, 0, count, none.data());
    env->CallVoidMethod(self, refuse, offsets, results, kInvalid, count);
    env->DeleteLocalRef(offsets);
  }
  // Clears whatever a failed allocation or the Java callback itself left pending, so the caller
  // gets its return code rather than an exception.
  ClearPendingException(env);
}

// The parts of record `i` from the boundaries (the end of every part,
// each starting where the previous one ended): false when they are not
// ascending or lie beyond the data.
struct RecordParts {
  // Offsets and lengths into the Java data array; no bytes are copied here.
  JniPart topic, key, value;
  std::unique_ptr<int32_t[]> headersInfo;  // 4 per header; none without
};
// Cuts the next part out of the data and moves the cursor `at` one boundary on. With bounds 3, 3,
// 10 the topic is offset 0 length 3, the key offset 3 length 0 and the value offset 3 length 7. On
// failure neither `part` nor the cursor changes, so a repeated call fails on the same boundary.
bool NextPart(const jint *bounds, jsize boundCount, jsize *at, jint dataLength, JniPart *part) {
  if (*at >= boundCount) return false;
  const jint start = *at == 0 ? 0 : bounds[*at - 1];
  const jint end = bounds[*at];
  if (start < 0 || end < start || end > dataLength) return false;
  *part = JniPart{start, end - start};
  ++*at;
  return true;
}

}  // namespace

extern "C" {

// Returns the producer's address as the handle the other natives take, or 0 when no producer could
// be opened.
JNIEXPORT jlong JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_OpenProducer(
    JNIEnv *env, jobject self, jstring clientId, jint rpcTimeoutMs, jboolean hardMount,
    jboolean parallelFlushers, jboolean idempotence, jlong bufferMemory, jlong bufferMaxTimeMs,
    jlong metadataMaxAgeMs, jstring, jobject userInfo) {
  CaptureJavaVm(env);
  CacheProducerCallbacks(env, self);
  TolvanConfig::JavaProducerValues values;
  const Utf8 id(env, clientId);
  // A null client id leaves the default of the values structure in place.
  if (id.get() != nullptr) values.clientId = id.get();
  values.rpcTimeoutMs = rpcTimeoutMs;
  values.hardMount = hardMount != JNI_FALSE;
  values.parallelFlushers = parallelFlushers != JNI_FALSE;
  values.idempotence = idempotence != JNI_FALSE;
  values.bufferMemory = bufferMemory;
  values.bufferMaxTimeMs = bufferMaxTimeMs;
  values.metadataMaxAgeMs = metadataMaxAgeMs;
  TolvanConfig config;
  config.SetJavaProducerValues(values);
  TolvanProducer *producer = TolvanProducer::GetProducer(
      &config, std::make_unique<JniStreamSide>(env, userInfo, self), env, nullptr, false);
  // The other natives accept a handle only if the registry knows it, so registration must come
  // before the handle reaches Java.
  if (producer != nullptr) stream_handles::Register(producer);
  TESK_TRACE(StreamsProducer, Debug, "----- Exiting jni OpenProducer -----");
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(producer));
}

// Returns 22 only when the whole call is refused. Once the arrays pass their checks the result is
// 0 even if single records fail, because those errors travel through the callbacks.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_Send(
    JNIEnv *env, jobject self, jlong clntPtr, jlong callIdentity, jbyteArray data,
    jint dataLength, jintArray boundaries, jintArray partitions, jlongArray timestamps,
    jintArray headerCounts, jobjectArray results, jint recordCount) {
  TESK_TRACE(StreamsProducer, Debug, "----- Entering jni Send -----");
  TolvanProducer *producer = ProducerOf(clntPtr);
  if (producer == nullptr) {
    TESK_TRACE(StreamsProducer, Error, "----- jni Send failed: null clntPtr -----");
    RefuseWholeSend(env, self, results, recordCount);
    return kInvalid;
  }
  TESK_TRACE(StreamsProducer, Debug, "----- Entering jni Send %d records -----", recordCount);
  // Tested after the handle, so an empty send on an invalid producer still yields 22. A negative
  // count counts as nothing to send.
  if (recordCount <= 0) {
    TESK_TRACE(StreamsProducer, Debug, "----- Exiting jni Send -----");
    return 0;
  }
  // Every array must cover the records; the data what the boundaries name.
  if (data == nullptr || boundaries == nullptr || partitions == nullptr ||
      timestamps == nullptr || headerCounts == nullptr || results == nullptr ||
      dataLength < 0 || dataLength > env->GetArrayLength(data) ||
      env->GetArrayLength(partitions) < recordCount ||
      env->GetArrayLength(timestamps) < recordCount ||
      env->GetArrayLength(headerCounts) < recordCount ||
      env->GetArrayLength(results) < recordCount) {
    TESK_TRACE(StreamsProducer, Error, "----- jni Send failed: arrays do not hold %d records -----",
               recordCount);
    RefuseWholeSend(env, self, results, recordCount);
    return kInvalid;
  }
  auto *context = new JniSendContext(env, self, callIdentity, results, data, dataLength,
                                     recordCount);
  // The boundaries array is copied whole, as its length depends on the header counts: three
  // entries per record plus two per header. A shortfall is found by NextPart, record by record.
  std::vector<jint> bounds(static_cast<size_t>(env->GetArrayLength(boundaries)));
  env->GetIntArrayRegion(boundaries, 0, static_cast<jsize>(bounds.size()), bounds.data());
  std::vector<jint> parts(static_cast<size_t>(recordCount)), headers(parts.size());
  std::vector<jlong> times(parts.size());
  env->GetIntArrayRegion(partitions, 0, recordCount, parts.data());
  env->GetIntArrayRegion(headerCounts, 0, recordCount, headers.data());
  env->GetLongArrayRegion(timestamps, 0, recordCount, times.data());
  // Refused records by their error (each hears its own).
  std::map<int32_t, std::unique_ptr<ProducerRecordBatch>> failed;
  // One cursor runs through all records, since each record's first part starts where the previous
  // record's last part ended. A bad boundary stops it for good: that record and all later ones are
  // refused, while earlier ones have already gone to the producer.
  jsize at = 0;
  const jsize boundCount = static_cast<jsize>(bounds.size());
  for (jint i = 0; i < recordCount; ++i) {
    RecordParts p;
    const jint headerCount = headers[static_cast<size_t>(i)];
    bool ok = NextPart(bounds.data(), boundCount, &at, dataLength, &p.topic) &&
              NextPart(bounds.data(), boundCount, &at, dataLength, &p.key) &&
              NextPart(bounds.data(), boundCount, &at, dataLength, &p.value) &&
              headerCount >= 0;
    if (ok && headerCount > 0) {
      // Four integers per header: key offset, key length, value offset, value length. Two headers
      // take 8 integers, and the second fills indexes 4 to 7.
      p.headersInfo = std::make_unique<int32_t[]>(4 * static_cast<size_t>(headerCount));
    }
    for (jint h = 0; ok && h < headerCount; ++h) {
      JniPart key, value;
      ok = NextPart(bounds.data(), boundCount, &at, dataLength, &key) &&
           NextPart(bounds.data(), boundCount, &at, dataLength, &value);
      int32_t *info = &p.headersInfo[4 * static_cast<size_t>(h)];
      info[0] = key.offset;
      info[1] = key.length;
      info[2] = value.offset;
      info[3] = value.length;
    }
    if (!ok) p = RecordParts();  // refused below with 22, over no bytes
    // Read before headersInfo is moved into the record below, and 0 for a refused record because
    // the reset dropped its array.
    const int32_t recordHeaders = p.headersInfo != nullptr ? headerCount : 0;
    auto *record = new ProducerRecordJNI(context, p.topic, p.key, p.value, recordHeaders,
                                         std::move(p.headersInfo), parts[static_cast<size_t>(i)],
                                         times[static_cast<size_t>(i)], i);
    // A malformed record never reaches the producer, but still gets a record object so that its
    // error can be delivered like any other.
    const int err = ok ? producer->Send(record, nullptr, nullptr, env, true) : kInvalid;
    if (err != 0) {
      TESK_TRACE(StreamsProducer, Error,
                 "----- jni Send:  error on message %d out of %d, error %d -----", i, recordCount,
                 err);
      std::unique_ptr<ProducerRecordBatch> &batch = failed[err];
      if (batch == nullptr) batch = std::make_unique<ProducerRecordBatch>(-1);
      // The batch links to the completion inside the record, so a refused record must stay alive
      // until the loop below has reported it.
      batch->AddRecordToBatch(&record->completion);
    }
  }
  // Refused records hear their error now, with offsets -1.
  for (auto &[err, batch] : failed) {
    // One call on the head record reports the whole batch. If records 1 and 4 fail with 22 and
    // record 3 with 5, there are two calls, first for 5, then for 22. The head exists because a
    // batch is created only when a record is about to be added.
    batch->head()->record->OnCompletion(nullptr, batch.get(), 1, -1, err, env);
    // Comes after the completion, which still works on the batch.
    BufferPool::ReleaseBatchClaim(&batch->claim());
  }
  TESK_TRACE(StreamsProducer, Debug, "----- Exiting jni Send -----");
  return 0;
}

// An invalid handle gives 0, the same as a flush with nothing to report; only the trace tells them
// apart.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_Flush(JNIEnv *env, jobject,
                                                                    jlong clntPtr) {
  TESK_TRACE(StreamsProducer, Debug, "----- Entering jni Flush -----");
  TolvanProducer *producer = ProducerOf(clntPtr);
  if (producer == nullptr) {
    TESK_TRACE(StreamsProducer, Error, "---- jni Flush: null clntPtr -----");
    return 0;
  }
  TESK_TRACE(StreamsProducer, Debug, "----- Exiting jni Flush -----");
  return producer->Flush(env, false);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_CloseProducer(JNIEnv *env, jobject,
                                                                            jlong clntPtr) {
  TolvanProducer *producer = ProducerOf(clntPtr);
  // A zero or unknown handle is ignored without an exception.
  if (producer == nullptr) return;
  TESK_TRACE(StreamsProducer, Debug, "----- Enter JNI CloseProducer -----");
  producer->Close(env);
  TESK_TRACE(StreamsProducer, Debug, "----- Exit JNI CloseProducer -----");
}

// Packs two results into one integer: a partition count as it is, an error negated. Three
// partitions return 3, error 2 returns -2, and a bad handle or name returns -22.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_GetTopicInfo(JNIEnv *env, jobject,
                                                                           jlong clntPtr,
                                                                           jstring name) {
  TolvanProducer *producer = ProducerOf(clntPtr);
  if (producer == nullptr) {
    TESK_TRACE(StreamsProducer, Error, "----- jni GetTopicInfo: null clntPtr -----");
    return -kInvalid;
  }
  const Utf8 chars(env, name);
  if (chars.get() == nullptr || chars.size() == 0) {
    // A failed string conversion may leave an exception pending, which would otherwise surface in
    // Java on top of the return code.
    ClearPendingException(env);
    TESK_TRACE(StreamsProducer, Error, "GetTopicInfo, streamTopicName is null");
    return -kInvalid;
  }
  const std::string topic(chars.get(), chars.size());
  int32_t partitions = 0;
  const int err = producer->GetNumPartitions(topic, &partitions, env);
  return err == 0 ? partitions : -err;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TolvanJniProducer_GetDefaultClusterPath(
    JNIEnv *env, jobject, jlong clntPtr) {
  // The handle only gates the call; the path itself does not come from the producer.
  if (ProducerOf(clntPtr) == nullptr) {
    TESK_TRACE(StreamsProducer, Error, "----- jni GetDefaultClusterPath: null clntPtr -----");
    return nullptr;
  }
  const std::string path = DefaultClusterPath();
  if (path.empty()) return nullptr;
  jstring text = env->NewStringUTF(path.c_str());
  // NewStringUTF returns null with an exception pending when it fails. Clearing it means Java sees
  // a plain null, as with an empty path or an invalid handle.
  if (text == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(StreamsProducer, Error, "----- jni GetDefaultClusterPath: failed create string %s",
               path);
  }
  return text;
}

}  // extern "C"
